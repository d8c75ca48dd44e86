// The rc columns of the generated reference against what the stand-in host
// finds in rc after a call that gives each status of the module, in the
// default mode and in mode 8.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "tools/reference.h"
#include "tools/tests/status_text.h"

namespace tvx::run {
namespace {

using host::Arg;
using testing_support::status_hex;

// A call that ends with one status: the routine, its arguments, and what
// the host must hold first (packages, a planned allocation failure).
struct Failing {
    // The key by which the test finds the call; with two rows for one status the first would be
    // used.
    uint32_t status;
    std::string routine;
    std::vector<Arg> args;
    // Runs after the module is loaded and packages 1 and 2 are added, just before the call. Null
    // means the call fails on its arguments alone.
    std::function<void(host::Host &, host::Module &)> arrange = nullptr;
};

std::vector<Arg> chars(std::initializer_list<const char *> values) {
    std::vector<Arg> out;
    for (const char *v : values) out.push_back(Arg::chars(v));
    return out;
}

// Puts rc sixth and `rest` after it, so six(1, {"TEMPLIB", "SALES", "", ""}, chars({"CSV_FLAG"}))
// makes seven arguments, the last a property without its value.
std::vector<Arg> six(double id, std::initializer_list<const char *> four, std::vector<Arg> rest = {}) {
    std::vector<Arg> args = {Arg::num(id)};
    for (const char *v : four) args.push_back(Arg::chars(v));
    args.push_back(Arg::rc());
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

// INSERT_HTML with blank files and texts; argument 10, 11 or 12 may be replaced.
std::vector<Arg> html(std::vector<Arg> rest = {}, int replaced = 0, Arg with = Arg::rc()) {
    // The id and ten blank texts fill places 1 to 11, and rc is the twelfth.
    std::vector<Arg> args = {Arg::num(1)};
    for (int k = 2; k <= 11; ++k) args.push_back(Arg::chars(""));
    args.push_back(Arg::rc());
    // `replaced` counts from 1, with 0 for none: 12 changes index 11, which is rc itself.
    if (replaced) args[static_cast<size_t>(replaced) - 1] = with;
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

std::vector<Arg> file(const char *file_arg, const char *type) {
    return {Arg::num(1),    Arg::chars(file_arg), Arg::chars(type), Arg::chars(""),
            Arg::chars(""), Arg::chars(""),       Arg::rc()};
}

void fail_request(host::Host &h, int k) { h.fault_plan().fail_nth(k); }

// One row for each status, each wrong in a single respect so that no other check answers first.
std::vector<Failing> failing_calls() {
    const auto member = six(1, {"TEMPLIB", "CUBE", "A cube", ""});
    const auto dataset = [](std::vector<Arg> rest) {
        return six(1, {"TEMPLIB", "SALES", "", ""}, std::move(rest));
    };
    const auto viewer = [](const char *file_arg, std::vector<Arg> rest) {
        return six(1, {file_arg, "", "", ""}, std::move(rest));
    };
    // Ids 1 and 2 are the packages the test adds, so 99 is one the host does not hold.
    return {
        {status_no_memory, "INSERT_MDDB", member,
         [](host::Host &h, host::Module &) { fail_request(h, 1); }},
        {status_not_found, "INSERT_MDDB", six(99, {"TEMPLIB", "CUBE", "", ""})},
        {status_nesting_cycle,
         "INSERT_PACKAGE",
         {Arg::num(2), Arg::num(1), Arg::rc()},
         [](host::Host &, host::Module &m) {
             // Nests the two packages one way round; the row's own call, with the ids swapped,
             // then closes the cycle.
             m.call("INSERT_PACKAGE", {Arg::num(1), Arg::num(2), Arg::rc()});
         }},
        {status_self_nesting, "INSERT_PACKAGE", {Arg::num(1), Arg::num(1), Arg::rc()}},
        {status_bad_file_type, "INSERT_FILE", file("FILENAME:/data/a.txt", "text")},
        {status_bad_ref_type, "INSERT_REF", six(1, {"LINK", "https://example.org", "", ""})},
        {status_bad_property, "INSERT_DATASET", dataset(chars({"COLOUR", "red"}))},
        {status_property_without_value, "INSERT_DATASET", dataset(chars({"CSV_FLAG"}))},
        {status_bad_file_argument, "INSERT_FILE", file("/data/a.txt", "TEXT")},
        {status_fileref_too_long, "INSERT_VIEWER", viewer("FILEREF:NINECHARS", {})},
        {status_rc_not_numeric, "INSERT_HTML", html({}, 12, Arg::raw_text(arg_character, "rc"))},
        {status_description_not_character, "INSERT_HTML", html({}, 10, Arg::num(5))},
        {status_name_value_not_character, "INSERT_HTML", html({}, 11, Arg::num(5))},
        {status_property_not_character, "INSERT_HTML", html({Arg::num(5)})},
        {status_missing_id,
         "INSERT_MDDB",
         {Arg::missing(), Arg::chars("TEMPLIB"), Arg::chars("CUBE"), Arg::chars(""), Arg::chars(""),
          Arg::rc()}},
        {status_bad_transformation, "INSERT_DATASET", dataset(chars({"TRANSFORMATION_TYPE", "csv"}))},
        {status_bad_flag_value, "INSERT_DATASET", dataset(chars({"CSV_FLAG", "SOME"}))},
        {status_blank_companion, "INSERT_HTML", html(chars({"COMPANION_FILE", ""}))},
        {status_url_before_companion, "INSERT_HTML", html(chars({"COMPANION_URL", "logo.gif"}))},
        {status_blank_ref_type, "INSERT_REF", six(1, {"", "https://example.org", "", ""})},
        {status_bad_name, "INSERT_DATASET", six(1, {"TEMPLIB", "Q1-2024", "", ""})},
        {status_bad_viewer_type, "INSERT_VIEWER",
         viewer("FILENAME:/web/v.htm", chars({"VIEWER_TYPE", "PDF"}))},
        {status_mimetype_before_companion, "INSERT_HTML",
         html(chars({"COMPANION_MIMETYPE", "image/gif"}))},
        // The second request of the call is the description's copy.
        {status_text_no_memory, "INSERT_MDDB", member,
         [](host::Host &h, host::Module &) { fail_request(h, 2); }},
    };
}

// The number the host found in rc, or "not written" when the call left it alone.
std::string rc_seen(const host::CallResult &r) {
    // Needs both the written flag and a value, so an untouched rc is not mistaken for a number.
    if (!r.rc_written || !r.rc) return "not written";
    return std::to_string(static_cast<int32_t>(*r.rc));
}

// Expects a row that starts with "| ", which rows_of has checked. "| A | 8 | 12 |" gives "A", "8"
// and "12": the closing bar ends the last cell and adds no empty one.
std::vector<std::string> cells(const std::string &row) {
    std::vector<std::string> out;
    std::istringstream in(row.substr(2));
    std::string cell;
    while (std::getline(in, cell, '|')) {
        while (!cell.empty() && cell.back() == ' ') cell.pop_back();
        while (!cell.empty() && cell.front() == ' ') cell.erase(0, 1);
        out.push_back(cell);
    }
    return out;
}

struct Columns {
    std::vector<std::vector<std::string>> status_table;  // rows of the return-code table
    std::vector<std::vector<std::string>> routine_rows;  // rows of the routines' status tables
};

// Relies on the page's order: matching rows before the first "## INSERT_" heading belong to the
// return-code table, those after it to the routines. The space after the code in the match keeps
// out a longer code that begins alike.
Columns rows_of(const std::string &page, uint32_t status) {
    Columns c;
    std::istringstream in(page);
    std::string line;
    bool in_routines = false;
    while (std::getline(in, line)) {
        if (line.rfind("## INSERT_", 0) == 0) in_routines = true;
        // A status cell holds the code, then its name.
        if (line.rfind("| " + status_hex(status) + " ", 0) != 0) continue;
        (in_routines ? c.routine_rows : c.status_table).push_back(cells(line));
    }
    return c;
}

// The page is generated once, then each status the module lists is provoked in both modes, and
// what the host saw in rc is compared with rc_text and with the page's cells.
TEST(ReferenceRc, EveryColumnIsWhatTheHostFindsInRc) {
    host::Host::set_finish_observer([](const std::vector<std::string> &) {});
    const std::vector<Failing> calls = failing_calls();
    std::string page;
    {
        host::Host h;
        std::string error;
        auto m = host::Module::load(h, host::Module::default_path(), &error);
        ASSERT_TRUE(m) << error;
        page = routines_markdown(*m);
    }
    // Goes by the module's own list and not by the calls, so a status added there without a
    // failing call stops the test.
    for (const StatusInfo &s : module_statuses()) {
        SCOPED_TRACE(s.name);
        const auto call = std::find_if(calls.begin(), calls.end(),
                                       [&](const Failing &f) { return f.status == s.code; });
        ASSERT_NE(call, calls.end()) << "no call gives " << status_hex(s.code);
        std::string seen[2];
        for (int host_form = 0; host_form < 2; ++host_form) {
            // A new host and module for each call, so that nesting or a planned failure from one
            // does not reach the next.
            host::Host h;
            std::string error;
            auto m = host::Module::load(h, host::Module::default_path(), &error);
            ASSERT_TRUE(m) << error;
            h.add_package(1);
            h.add_package(2);
            if (call->arrange) call->arrange(h, *m);
            // The mode is passed as the character '8', not the number; 0 asks for the default.
            const host::CallResult r = m->call(call->routine, call->args, host_form ? '8' : 0);
            // Drops what is left of the plan, so that a planned failure cannot strike during the
            // teardown.
            h.fault_plan().clear();
            ASSERT_FALSE(r.refused) << r.refusal;
            // Without this a call that failed for another reason would have its rc compared under
            // the wrong status.
            ASSERT_EQ(r.reported_status, s.code) << status_hex(r.reported_status.value_or(0));
            seen[host_form] = rc_seen(r);
            EXPECT_EQ(rc_text(s.code, host_form != 0), seen[host_form]) << "mode 8: " << host_form;
            // The module goes before finish, which is expected to have nothing to report once it
            // is unloaded.
            m.reset();
            EXPECT_THAT(h.finish(), ::testing::IsEmpty());
        }
        const Columns c = rows_of(page, s.code);
        ASSERT_EQ(c.status_table.size(), 1u);
        ASSERT_GE(c.status_table[0].size(), 3u);
        // Cell 0 is the code with its name, cell 1 the default mode and cell 2 mode 8, in the
        // order of `seen`.
        EXPECT_EQ(c.status_table[0][1], seen[0]);
        EXPECT_EQ(c.status_table[0][2], seen[1]);
        // The count catches a missing or surplus routine row, which the loop below would pass
        // over; with no rows it checks nothing.
        EXPECT_EQ(c.routine_rows.size(), routines_raising(s.code).size());
        for (const auto &row : c.routine_rows) {
            ASSERT_GE(row.size(), 2u);
            EXPECT_EQ(row[1], seen[0]);
        }
    }
}

}  // namespace
}  // namespace tvx::run
