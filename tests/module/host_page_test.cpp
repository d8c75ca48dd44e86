// The tables of docs/interface.md that say, routine by routine, what a call
// asks of the host (the used flags it sets, how often it transcodes, the
// status each refused allocation gives) against what the module does for
// one full call of each routine: a host author reads the tables, so the
// module must keep to them.
#include "module_fixture.h"

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "common/listed_routines.h"
#include "long_calls.h"

namespace tvx::test {
namespace {

using ::testing::IsEmpty;

// The rows of the table whose header row is `header`: the routine of the
// first cell, the cells after it.
std::map<std::string, std::vector<std::string>> page_table(const std::string &header) {
    std::ifstream in(std::string(TVX_SOURCE_DIR) + "/docs/interface.md");
    std::map<std::string, std::vector<std::string>> rows;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind(header, 0) == 0) {
            inside = true;
            continue;
        }
        if (!inside) continue;
        if (line.rfind("|---", 0) == 0) continue;
        if (line.rfind("| ", 0) != 0) break;
        std::vector<std::string> cells;
        std::stringstream row(line.substr(1));
        for (std::string cell; std::getline(row, cell, '|');)
            cells.push_back(std::regex_replace(cell, std::regex(R"(^ +| +$|`)"), ""));
        if (cells.size() < 2) continue;
        const std::string routine = cells.front();
        cells.erase(cells.begin());
        rows[routine] = cells;
    }
    return rows;
}

std::set<std::string> routines_of(const std::map<std::string, std::vector<std::string>> &rows) {
    std::set<std::string> names;
    for (const auto &[routine, cell] : rows) names.insert(routine);
    return names;
}

std::string joined(const std::vector<int> &numbers) {
    std::string out;
    for (int n : numbers) out += (out.empty() ? "" : ", ") + std::to_string(n);
    return out;
}

// The components whose used flag the call set.
std::vector<int> used_components(host::Host &h) {
    std::vector<int> set;
    for (int c = 0; c < host_component_count; ++c)
        if (h.context()->used_flags[c]) set.push_back(c);
    return set;
}

void clear_used_flags(host::Host &h) {
    for (int c = 0; c < host_component_count; ++c) h.context()->used_flags[c] = 0;
}

const char *const used_flags_header = "| routine | used flags a call can set |";
const char *const transcodings_header =
    "| routine | values passed to `host_transcode` in mode x | a call that gives them all |";
const char *const allocations_header =
    "| routine | a full call's allocations in order, and the status a refusal gives |";

TEST(HostPage, EachTableHasARowForEachListedRoutine) {
    for (const char *header : {used_flags_header, transcodings_header, allocations_header}) {
        SCOPED_TRACE(header);
        EXPECT_THAT(routines_missing_from(routines_of(page_table(header))), IsEmpty())
            << "routines without a row in this table of docs/interface.md";
    }
}

// Every component a routine's calls set, over a plain call, a call in mode
// x, a first failure of a task in mode 8, and with the host's collation in
// effect: what a host that offers only those components' vectors needs.
TEST(HostPage, TheUsedFlagsOfEachRoutineAreThoseThePageLists) {
    auto rows = page_table(used_flags_header);
    for (const LongCall &c : long_calls()) {
        SCOPED_TRACE(c.routine);
        std::set<int> seen;
        for (int variant = 0; variant < 4; ++variant) {
            host::Host h;
            std::string error;
            auto m = host::Module::load(h, host::Module::default_path(), &error);
            ASSERT_TRUE(m) << error;
            arrange_long_call(h, c, variant == 1 ? mode_transcode : 0);
            if (variant == 3) {
                h.settings().collation_active = true;
                h.sync_settings();
            }
            std::vector<Arg> args = c.args;
            if (variant == 2) args.at(0) = Arg::num(7);
            clear_used_flags(h);
            const CallResult r = m->call(c.routine, args,
                                         frame_mode(c, variant == 1   ? mode_transcode
                                                       : variant == 2 ? '8'
                                                                      : 0));
            ASSERT_FALSE(r.refused) << r.refusal;
            EXPECT_EQ(r.rc == 0, variant != 2);
            const std::vector<int> used = used_components(h);
            EXPECT_NE(std::find(used.begin(), used.end(), 30), used.end())
                << "every call sets component 30's flag";
            seen.insert(used.begin(), used.end());
            m.reset();
            EXPECT_THAT(h.finish(), IsEmpty());
        }
        ASSERT_EQ(rows.count(c.routine), 1u);
        EXPECT_EQ(rows[c.routine].at(0), joined({seen.begin(), seen.end()}));
    }
}

TEST(HostPage, EachRoutineTranscodesAsOftenAsThePageSays) {
    auto rows = page_table(transcodings_header);
    for (const LongCall &c : long_calls()) {
        SCOPED_TRACE(c.routine);
        host::Host h;
        std::string error;
        auto m = host::Module::load(h, host::Module::default_path(), &error);
        ASSERT_TRUE(m) << error;
        arrange_long_call(h, c, mode_transcode);
        EXPECT_EQ(m->call(c.routine, c.args, frame_mode(c, mode_transcode)).rc, 0.0);
        std::smatch count;
        ASSERT_EQ(rows.count(c.routine), 1u);
        const std::string row = rows[c.routine].back();
        ASSERT_TRUE(std::regex_search(row, count, std::regex(R"(^([0-9]+)$)"))) << row;
        EXPECT_EQ(std::to_string(h.count_calls("host_transcode")), count[1].str());
        m.reset();
        EXPECT_THAT(h.finish(), IsEmpty());
    }
}

// The statuses as the page writes them, in order.
std::vector<uint32_t> statuses_in(const std::string &cell) {
    std::vector<uint32_t> out;
    const std::regex token(R"(0x80149805|0x80000803|the host's status)");
    for (auto it = std::sregex_iterator(cell.begin(), cell.end(), token); it != std::sregex_iterator();
         ++it) {
        const std::string t = it->str();
        uint32_t status = host::host_status_no_memory;
        if (t == "0x80149805") status = status_no_memory;
        if (t == "0x80000803") status = status_text_no_memory;
        out.push_back(status);
    }
    return out;
}

TEST(HostPage, EachRefusedAllocationOfAFullCallGivesTheStatusThePageSays) {
    auto rows = page_table(allocations_header);
    for (const LongCall &c : long_calls()) {
        SCOPED_TRACE(c.routine);
        const std::vector<uint32_t> seen = sweep_allocation_failures(long_call_sweep(c, 0));
        std::string words;
        for (uint32_t status : seen)
            words += status == status_no_memory        ? " 0x80149805"
                     : status == status_text_no_memory ? " 0x80000803"
                                                       : " host";
        ASSERT_EQ(rows.count(c.routine), 1u);
        EXPECT_EQ(seen, statuses_in(rows[c.routine].at(0))) << "a full call gives" << words;
    }
}

// The members the page says the module never sets hold what the zero-filled
// blocks held, in every file record of a full HTML entry.
TEST(HostPage, AFullHtmlEntryLeavesTheMembersThePageCallsUnsetAtZero) {
    host::Host h;
    std::string error;
    auto m = host::Module::load(h, host::Module::default_path(), &error);
    ASSERT_TRUE(m) << error;
    const LongCall &html = long_calls().at(1);
    arrange_long_call(h, html, 0);
    ASSERT_EQ(m->call(html.routine, html.args).rc, 0.0);
    const html_entry &e = host::as<html_entry>(h.find_package(1)->first_entry);
    EXPECT_EQ(e.reserved_248, 0u);
    ASSERT_EQ(e.main_count, 1);
    ASSERT_EQ(e.companion_count, 1);
    for (const html_file *f : std::initializer_list<const html_file *>{
             e.main_files[0], &e.second_file, &e.third_file, &e.fourth_file, &e.companions[0]->file}) {
        EXPECT_NE(f->name, nullptr);
        EXPECT_EQ(f->spare_text, nullptr);
        EXPECT_EQ(f->spare_len, 0);
        EXPECT_EQ(f->reserved_20, 0u);
        EXPECT_EQ(f->reserved_32, 0u);
    }
    m.reset();
    EXPECT_THAT(h.finish(), IsEmpty());
}

// INSERT_PACKAGE's entry holds the nested package's texts as the package
// holds them: not trimmed, not folded, not transcoded even in mode x.
TEST(HostPage, APackageEntryCopiesTheNestedPackagesTextsByteForByte) {
    host::Host h;
    std::string error;
    auto m = host::Module::load(h, host::Module::default_path(), &error);
    ASSERT_TRUE(m) << error;
    h.add_package(1);
    h.add_package(2, "two\r\nlines  ", " k=v\n");
    h.control_block().transcoder.mode = host::TranscodeMode::always_rewrite;
    ASSERT_EQ(m->call("INSERT_PACKAGE", {Arg::num(1), Arg::num(2), Arg::rc()}, mode_transcode).rc, 0.0);
    const package_entry *e = h.find_package(1)->first_entry;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(text(e->description, e->description_len), "two\r\nlines  ");
    EXPECT_EQ(text(e->name_value, e->name_value_len), " k=v\n");
    EXPECT_EQ(h.count_calls("host_transcode"), 0u);
    m.reset();
    EXPECT_THAT(h.finish(), IsEmpty());
}

}  // namespace
}  // namespace tvx::test
