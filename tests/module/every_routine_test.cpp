// What every routine shares, checked once over the routines' rows in
// long_calls.h (EveryAlignment names a listed routine without one) and the
// sweeps below: a row holds the routine's inputs for each shared property.
#include "module_fixture.h"

#include <array>
#include <map>
#include <optional>

#include "common/listed_routines.h"
#include "long_calls.h"
#include "sweep.h"

namespace tvx::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class EveryRoutineTest : public ModuleTest {
protected:
    // The fewest arguments the routine table allows, each a plain value of
    // its kind (package 1, the row's plain texts, rc where rc goes), with
    // `replaced` over them.
    std::vector<Arg> arguments(const LongCall &row, const std::map<int, Arg> &replaced) {
        const int slot = module->slot_of(row.routine);
        EXPECT_GE(slot, 0) << row.routine;
        if (slot < 0) return {};
        const routine_descriptor &d = module->table()[slot];
        std::vector<Arg> args;
        for (int k = 1; k <= d.min_args; ++k) {
            const auto it = replaced.find(k);
            if (it != replaced.end()) {
                args.push_back(it->second);
                continue;
            }
            switch (kind_at(d.arg_kinds, k)) {
            case kind_numeric: args.push_back(Arg::num(1)); break;
            case kind_character: args.push_back(Arg::chars(plain_text(row, k), 16)); break;
            default:  // either type: INSERT_HTML's texts past the described ones, and its rc
                args.push_back(k == d.min_args ? Arg::rc() : Arg::chars(plain_text(row, k), 16));
                break;
            }
        }
        return args;
    }

    static std::string plain_text(const LongCall &row, int k) {
        const auto it = row.plain_texts.find(k);
        return it == row.plain_texts.end() ? "NAME" : it->second;
    }
};

// In mode 8 rc holds the host's converted form of the failure, in the
// default mode the status itself; the task's message holds the converted form.
TEST_F(EveryRoutineTest, AFailureWritesItsStatusInEachMode) {
    host.add_package(1);
    for (const LongCall &r : long_calls()) {
        SCOPED_TRACE(r.routine);
        const std::vector<Arg> args = arguments(r, r.failing);
        CallResult eight = module->call(r.routine, args, '8');
        ASSERT_FALSE(eight.refused) << eight.refusal;
        EXPECT_EQ(eight.rc, host_rc_of(r.failure));
        ASSERT_NE(message_of(host.main_task()), nullptr);
        EXPECT_EQ(message_of(host.main_task())->message_code, message_code_of(r.failure));
        EXPECT_EQ(module->call(r.routine, args, 0).rc, rc_of(r.failure));
    }
    EXPECT_EQ(host.find_package(1)->first_entry, nullptr);
}

// The library name is stored as given, cut or blank-padded to its 8 bytes:
// neither transcoded, upper-cased nor checked.
TEST_F(EveryRoutineTest, TheLibraryNameIsCutOrPaddedToEightBytesAsGiven) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abc", "abc     "}, {"ABCDEFGHIJKL", "ABCDEFGH"}, {"ABCDEFGH", "ABCDEFGH"}, {"", "        "},
        {" AB", " AB     "}, {"no check!", "no check"},    {"templib", "templib "},
    };
    package *pkg = host.add_package(1);
    for (const LongCall &r : long_calls()) {
        if (r.library_position == 0) continue;
        for (const auto &[given, stored] : cases) {
            SCOPED_TRACE(std::string(r.routine) + " '" + given + "'");
            const CallResult c =
                module->call(r.routine, arguments(r, {{r.library_position, Arg::chars(given, 16)}}));
            ASSERT_EQ(c.rc, 0.0);
            const auto entries = host::entries_of(pkg);
            ASSERT_FALSE(entries.empty());
            const char *libname = reinterpret_cast<const char *>(entries.back()) + 96;
            EXPECT_EQ(std::string(libname, 8), stored);
        }
    }
}

// Failing each allocation of a full call in turn: every failure reports a
// status the routine documents, in the message too, and leaves nothing
// behind (sweep.h). A row is one full call of a routine in one mode: texts
// that need copies, and in mode x texts that make the scratch buffer grow.
struct SweepRow {
    const char *name;
    Sweep sweep;
    // The statuses of failing request 1, 2, ... in order.
    ::testing::Matcher<const std::vector<uint32_t> &> statuses = ::testing::_;
};

MATCHER_P(EndsWith, status, "whose last status is " + ::testing::PrintToString(status)) {
    return !arg.empty() && arg.back() == status;
}

const uint32_t entry = status_no_memory, block = status_no_memory, copy = status_text_no_memory,
               shrink = host::host_status_no_memory, scratch = status_no_memory;

std::vector<Arg> with_rest(std::vector<Arg> args, const std::vector<Arg> &rest) {
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

// The six arguments of the routines without a property list: package 1,
// four texts of the given widths, rc.
std::vector<Arg> six_fixed(const std::array<std::pair<std::string, int>, 4> &texts) {
    std::vector<Arg> args = {Arg::num(1)};
    for (const auto &[value, width] : texts) args.push_back(Arg::chars(value, width));
    args.push_back(Arg::rc());
    return args;
}

// Two lines each, with blanks to trim, so that every text is copied.
const std::string two_lines = "a description\r\nover two lines   ";
const std::string name_values = "name=value\r\nother=thing and more";

void add_fixed_texts_rows(std::vector<SweepRow> *r) {
    const std::vector<Arg> catalog =
        six_fixed({{{"LIBRARY", 16}, {"CAT", 64}, {two_lines, 80}, {name_values, 80}}});
    // the entry, then each text's copy and its shrink
    r->push_back({"Plain", sweep_on_package_one("INSERT_CATALOG", catalog, 0),
                  ElementsAre(entry, copy, shrink, copy, shrink)});
    // the scratch buffer grows for the catalog name, the library name and
    // each text, as each is longer than the last
    r->push_back({"ModeX", sweep_on_package_one("INSERT_CATALOG", catalog, mode_transcode),
                  ElementsAre(entry, scratch, scratch, scratch, copy, shrink, scratch, copy, shrink)});

    std::vector<Arg> ref =
        six_fixed({{{"DATASET", 12}, {"lib.member", 64}, {two_lines, 80}, {name_values, 80}}});
    // entry, ref_text, then each text's copy and its shrink
    r->push_back({"Plain", sweep_on_package_one("INSERT_REF", ref, 0),
                  ElementsAre(entry, block, copy, shrink, copy, shrink)});
    // the scratch buffer grows for each text, as each is longer than the last
    r->push_back({"ModeX", sweep_on_package_one("INSERT_REF", ref, mode_transcode),
                  ElementsAre(entry, scratch, block, scratch, copy, shrink, scratch, copy, shrink)});

    // The four library-member inserts transcode by the control block's
    // mode, not the frame's.
    const std::vector<Arg> member = six_fixed({{{"REFLIB", 16},
                                                {"SCORES", 64},
                                                {"a description\nover two lines   ", 200},
                                                {"name=value\r\nother=thing", 200}}});
    for (const char *routine : {"INSERT_MDDB", "INSERT_DMDB", "INSERT_FDB", "INSERT_SQLVIEW"}) {
        for (bool transcoding : {false, true}) {
            Sweep sweep;
            sweep.routine = routine;
            sweep.args = member;
            sweep.arrange = [transcoding](host::Host &h, host::Module &) {
                h.control_block().record.transcode_mode = transcoding ? mode_transcode : 0;
                h.add_package(1);
            };
            // the entry and two texts at least
            r->push_back({transcoding ? "ControlBlockTranscodes" : "Plain", sweep,
                          ::testing::SizeIs(::testing::Ge(3u))});
        }
    }
}

// The routines with a property list: a text that grows the scratch buffer
// last in mode x, beside the plain and the mode x call.
void add_property_rows(std::vector<SweepRow> *r) {
    struct Call {
        const char *routine;
        std::vector<Arg> before;  // up to rc
        std::vector<Arg> rest;    // the property list and its values
        std::string longest;      // a value longer than every text before it
        size_t longest_at;        // its argument index
        int longest_width;
    };
    const std::vector<Call> calls = {
        // The second options value is longer than the list, so in mode x
        // the scratch buffer grows for it while the entry holds the first.
        {"INSERT_DATASET",
         six_fixed({{{"TEMPLIB", 12}, {"SCORES", 48}, {"two\nlines", 80}, {"k=v", 80}}}),
         property_args("DATASET_OPTIONS,CSV_FLAG,DATASET_OPTIONS,TRANSFORMATION_TYPE",
                       {"rows=1", "EXTENDED", "rows=(" + std::string(70, 'a') + " > 1)", "CSV"}),
         "k=" + std::string(40, 'v'), 4, 80},
        {"INSERT_FILE",
         {Arg::num(1), Arg::chars("FILENAME:/data/report.txt", 31), Arg::chars("TEXT", 10),
          Arg::chars("text/plain", 40), Arg::chars("two\nlines", 80), Arg::chars("k=v", 80), Arg::rc()},
         property_args("PATH,DESTINATION_FILENAME", {"/p", "d.txt"}),
         "text/" + std::string(40, 'm'),
         3,
         40},
        {"INSERT_VIEWER",
         six_fixed(
             {{{"FILENAME:/data/view.html", 30}, {"text/html", 40}, {"two\nlines", 80}, {"k=v", 80}}}),
         property_args("ENCODING,VIEWER_TYPE,ENCODING", {"latin1", "TEXT", "utf-8"}),
         "text/" + std::string(40, 'm'), 2, 40},
    };
    for (const Call &c : calls) {
        const std::vector<Arg> args = with_rest(c.before, c.rest);
        std::vector<Arg> longer = args;
        longer.at(c.longest_at) = Arg::chars(c.longest, c.longest_width);
        r->push_back({"Plain", sweep_on_package_one(c.routine, args, 0)});
        r->push_back({"ModeX", sweep_on_package_one(c.routine, args, mode_transcode)});
        r->push_back({"ModeXScratchGrows", sweep_on_package_one(c.routine, longer, mode_transcode)});
    }
}

std::vector<Arg> html_arguments() {
    std::vector<Arg> args = {Arg::num(1)};
    for (const char *f : {"FILENAME:c:\\index.htm", "index", "FILEREF:TWO", "two", "", "three",
                          "FILENAME:/4", "four", "first\r\nsecond", "a=1\nb=2"})
        args.push_back(padded(f));
    args.push_back(Arg::rc());
    return with_rest(
        args, property_args("ENCODING,NESTED_NAME,COMPANION_FILE,COMPANION_URL,COMPANION_MIMETYPE,"
                            "COMPANION_FILE,GPATH,GPATH_URL,GPATH,COMPANION_URL",
                            {"utf-8", "sub", "FILENAME:a.css", "a.css", "text/css", "FILEREF:LOGO",
                             "/g1", "http://g", "/g2", "logo", "spare value", "another"}));
}

void add_html_rows(std::vector<SweepRow> *r) {
    for (uint8_t mode : {uint8_t{0}, uint8_t{mode_transcode}}) {
        Sweep sweep = sweep_on_package_one("INSERT_HTML", html_arguments(), mode);
        sweep.after_success = [](host::Host &h) {
            const html_entry &e = host::as<html_entry>(h.find_package(1)->first_entry);
            // The four companion slots are cut down to the two used.
            EXPECT_EQ(e.companion_count, 2);
            EXPECT_EQ(h.control_block().allocator->size_of(e.companions), 8u);
        };
        // The last request is the trim; its failure is the host's own status.
        r->push_back({mode ? "ModeX" : "Plain", sweep, EndsWith(shrink)});
    }
}

std::string nested_name(const nested_package_entry &e) { return text(e.nested_name, e.nested_name_len); }

// INSERT_PACKAGE appends before it reads its properties: a failure after
// the append leaves the entry with whatever name it had been given.
void add_package_rows(std::vector<SweepRow> *r) {
    // Requests before the append: the walk's list, the entry, two texts.
    constexpr int before_append = 4;
    for (uint8_t mode : {uint8_t{0}, uint8_t{mode_transcode}}) {
        Sweep sweep;
        sweep.routine = "INSERT_PACKAGE";
        sweep.args = with_rest({Arg::num(1), Arg::num(2), Arg::rc()},
                               property_args("NESTED_NAME,NESTED_NAME", {"first", "second"}));
        sweep.mode = mode;
        sweep.arrange = [](host::Host &h, host::Module &m) {
            h.control_block().transcoder.mode = host::TranscodeMode::always_rewrite;
            h.add_package(1);
            h.add_package(2, "the description", "k=v");
            h.add_package(3);
            // Package 2 holds package 3, so that the cycle check needs memory.
            EXPECT_EQ(m.call("INSERT_PACKAGE", {Arg::num(2), Arg::num(3), Arg::rc()}).rc, 0.0);
        };
        sweep.statuses = {status_no_memory, status_text_no_memory};
        // The entry and its two texts, and the name.
        sweep.kept_blocks = [](host::Host &h) -> size_t {
            auto entries = host::entries_of(h.find_package(1));
            if (entries.empty()) return 0;
            return 3 + (host::as<nested_package_entry>(entries.back()).nested_name ? 1 : 0);
        };
        sweep.after_failure = [](host::Host &h, int request, uint32_t status) {
            auto entries = host::entries_of(h.find_package(1));
            EXPECT_EQ(host::entries_of(h.find_package(2)).size(), 1u);
            EXPECT_EQ(host::entries_of(h.find_package(3)).size(), 0u);
            if (request <= before_append) {
                EXPECT_EQ(status, status_no_memory);
                EXPECT_THAT(entries, IsEmpty());
                return;
            }
            ASSERT_EQ(entries.size(), 1u);
            const auto &e = host::as<nested_package_entry>(entries.back());
            EXPECT_EQ(text(e.header.description, e.header.description_len), "the description");
            if (e.nested_name) {
                EXPECT_EQ(nested_name(e), "first");
            }
        };
        sweep.after_success = [](host::Host &h) {
            auto entries = host::entries_of(h.find_package(1));
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(nested_name(host::as<nested_package_entry>(entries.back())), "second");
        };
        r->push_back({mode ? "ModeX" : "Plain", sweep, ::testing::SizeIs(::testing::Gt(before_append))});
    }
}

const std::vector<SweepRow> &sweep_rows() {
    static const std::vector<SweepRow> all = [] {
        std::vector<SweepRow> r;
        add_fixed_texts_rows(&r);
        add_property_rows(&r);
        add_html_rows(&r);
        add_package_rows(&r);
        // Each routine's longest call in mode x, so that a listed routine
        // has a sweep from its row in long_calls.h (the host-page test
        // sweeps the same call in the ordinary mode).
        for (const LongCall &c : long_calls())
            r.push_back({"LongestPathModeX", long_call_sweep(c, mode_transcode)});
        return r;
    }();
    return all;
}

TEST(EveryRoutine, EachListedRoutineHasAnAllocationFailureSweep) {
    std::set<std::string> with_row;
    for (const SweepRow &r : sweep_rows()) with_row.insert(r.sweep.routine);
    EXPECT_THAT(routines_missing_from(with_row), IsEmpty())
        << "routines without a sweep row in tests/module/every_routine_test.cpp";
}

class AllocationFailure : public ::testing::TestWithParam<SweepRow> {};

TEST_P(AllocationFailure, IsReportedAndLeavesNothing) {
    const SweepRow &row = GetParam();
    EXPECT_THAT(sweep_allocation_failures(row.sweep), row.statuses) << row.sweep.routine;
}

// The routine's name without INSERT_, then the row's.
std::string sweep_name(const SweepRow &row) { return row.sweep.routine.substr(7) + row.name; }

void PrintTo(const SweepRow &row, std::ostream *os) { *os << sweep_name(row); }

INSTANTIATE_TEST_SUITE_P(Routines, AllocationFailure, ::testing::ValuesIn(sweep_rows()),
                         [](const ::testing::TestParamInfo<SweepRow> &i) {
                             return sweep_name(i.param);
                         });

}  // namespace
}  // namespace tvx::test
