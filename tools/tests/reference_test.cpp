// The routine reference against the module it describes: the table's
// arguments, the properties each routine accepts, and --explain.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "tools/reference.h"
#include "tools/runner.h"
#include "tools/tests/status_text.h"

namespace tvx::run {
namespace {

using ::testing::HasSubstr;
using namespace testing_support;

// What a call of a routine that this build of the module lacks gives.

class WithModule : public ::testing::Test {
protected:
    // The finish observer set here ignores the strings it is handed. The assertion on the loaded
    // module is fatal, and a fatal failure in SetUp keeps the test body from running, so the tests
    // can dereference the module without a check of their own.
    void SetUp() override {
        host::Host::set_finish_observer([](const std::vector<std::string> &) {});
        std::string error;
        module = host::Module::load(host, host::Module::default_path(), &error);
        ASSERT_TRUE(module) << error;
    }
    // The order of these two members matters: members are destroyed in reverse, so the module goes
    // before the host it was loaded with.
    host::Host host;
    std::unique_ptr<host::Module> module;
};

// Scripts name statuses in expect, and the error for an unknown name sends
// the reader to the reference for them.
TEST_F(WithModule, TheReferenceNamesEveryStatusBesideItsCode) {
    const std::string md = routines_markdown(*module);
    for (const StatusInfo &st : module_statuses()) {
        // The code is padded to eight digits, so 0x801 would be looked for as 0x00000801. That is
        // ten characters and a terminator, which fit the buffer.
        char code[16];
        std::snprintf(code, sizeof code, "0x%08x", st.code);
        EXPECT_THAT(md, HasSubstr("| " + std::string(code) + " `" + st.name + "` |")) << st.name;
    }
}

// The reference and the module's table are matched by index, so the same slot must hold the same
// routine in both. Adding or moving a routine in one means doing so in the other.
TEST_F(WithModule, EveryRoutineIsDescribedInTableOrderWithTheTablesArguments) {
    // Equal sizes make the index valid for both lists, so this has to be fatal and come before the
    // loop.
    ASSERT_EQ(static_cast<size_t>(module->routine_count()), routine_docs().size());
    for (size_t slot = 0; slot < routine_docs().size(); ++slot) {
        const RoutineDoc &d = routine_docs()[slot];
        SCOPED_TRACE(d.name);
        // The rc check further down indexes the argument list, so an entry without arguments has
        // to stop the test here.
        ASSERT_FALSE(d.arguments.empty()) << d.name << " has no reference in tools/reference.cpp";
        const routine_descriptor &t = module->table()[slot];
        EXPECT_EQ(std::string(t.name), d.name);
        // Positions count from 1 while the vector counts from 0: element 0 must carry position 1.
        for (size_t i = 0; i < d.arguments.size(); ++i)
            EXPECT_EQ(d.arguments[i].position, static_cast<int>(i + 1));
        EXPECT_GE(d.arguments.size(), t.min_args);
        // A max_args of 0 means that the table sets no upper limit. The reference must then
        // describe the later arguments in a text of their own, and must leave that text null when
        // there is a limit.
        if (t.max_args != 0) {
            EXPECT_LE(d.arguments.size(), t.max_args);
        }
        EXPECT_EQ(t.max_args == 0, d.later_arguments != nullptr) << "arguments past the listed ones";
        // A kind of 0 is accepted because the table may not describe the position. INSERT_HTML has
        // its rc in position 12, past the ten that the table covers.
        const uint32_t rc_kind = kind_at(t.arg_kinds, d.rc_position);
        EXPECT_TRUE(rc_kind == kind_rc || rc_kind == 0) << "rc at " << d.rc_position;
        EXPECT_EQ(
            std::string(d.arguments[static_cast<size_t>(d.rc_position) - 1].meaning).rfind("rc", 0), 0u);
        // Past the tenth position the table describes no kind.
        if (d.list_position != 0) {
            // A list in position 7, as for INSERT_DATASET, must be of character kind in the table.
            // One in position 13, as for INSERT_HTML, must read as kind 0.
            EXPECT_EQ(kind_at(t.arg_kinds, d.list_position),
                      d.list_position <= 10 ? kind_character : 0u);
        }
        EXPECT_EQ(d.properties.empty(), d.list_position == 0);
    }
}

// The check goes both ways: a module status that no routine's reference lists fails in the first
// loop, and a listed number that is no module status fails in the second.
TEST(StatusReference, EveryStatusOfTheModuleIsGivenBySomeRoutine) {
    for (const StatusInfo &s : module_statuses()) {
        EXPECT_FALSE(routines_raising(s.code).empty()) << s.name;
    }
    for (const RoutineDoc &d : routine_docs())
        for (uint32_t s : d.statuses) EXPECT_NE(find_status(s), nullptr) << d.name << " " << s;
}

// Runs the routine's sample call with the given property list and values.
double sample_rc(const RoutineDoc &d, const std::string &list, const std::vector<std::string> &values) {
    std::string call = std::string(d.sample_setup) + "\ncall " + d.name + "(" + d.sample_arguments;
    if (!list.empty() || !values.empty()) {
        // Positions up to the list stay blank when the sample stops short of it.
        int given = 1;
        // Arguments are counted by their commas, starting from 1, so a sample must not hold a
        // comma inside a text. Five commas give 6; with the list in position 8, one blank is then
        // added for position 7.
        for (char c : std::string(d.sample_arguments)) given += c == ',';
        for (int k = given + 1; k < d.list_position; ++k) call += ", ''";
        call += ", '" + list + "'";
        for (const std::string &v : values) call += ", '" + v + "'";
    }
    call += ");\n";
    host::Host host;
    std::string error;
    auto module = host::Module::load(host, host::Module::default_path(), &error);
    // A module that does not load gives -1, which differs from both results the callers expect, 0
    // and the bad-property rc, so their comparison fails.
    if (!module) return -1;
    std::ostringstream out, err;
    Runner runner(host, *module, Options{}, out);
    const Script s = parse_script("sample.call", call);
    runner.check(s);
    runner.run(s);
    // The result is looked up by name, so a sample call has to receive its status in a variable
    // called rc.
    const double rc = runner.variables().at("rc");
    // The module is released before the host is finished, and finish() must then report nothing. A
    // sample that leaves something behind therefore fails here even when its rc is right.
    module.reset();
    EXPECT_THAT(host.finish(), ::testing::IsEmpty()) << call;
    return rc;
}

// The parameter is an index into routine_docs().
class PropertiesOf : public ::testing::TestWithParam<size_t> {};

TEST_P(PropertiesOf, AreAcceptedAsDocumentedAndNothingElseIs) {
    host::Host::set_finish_observer([](const std::vector<std::string> &) {});
    const RoutineDoc &d = routine_docs()[GetParam()];
    // The sample must succeed without properties first. Otherwise a nonzero rc further down could
    // come from the sample itself and say nothing about the property.
    const double base = sample_rc(d, "", {});
    ASSERT_EQ(base, 0) << "the sample call of " << d.name;
    // The status goes through int32_t because an rc is signed. 0x80149806, for instance, becomes
    // -2146134010; converted straight to double it would be 2148833286 and match no rc.
    const double bad_property = static_cast<double>(static_cast<int32_t>(status_bad_property));
    for (const PropertyDoc &p : d.properties) {
        SCOPED_TRACE(p.name);
        // A property that refers to an earlier one (COMPANION_URL) gets its
        // partner in front.
        std::string prefix;
        std::vector<std::string> prefix_values;
        const std::string name = p.name;
        // COMPANION_FILE is the partner itself and needs none in front. The prefix ends in a comma
        // so that the property name can follow directly, and its one value keeps names and values
        // paired: the first value belongs to COMPANION_FILE, the second to the property under
        // test.
        if (name.rfind("COMPANION_", 0) == 0 && name != "COMPANION_FILE") {
            prefix = "COMPANION_FILE,";
            prefix_values = {"FILENAME:/web/a.gif"};
        }
        for (const char *value : p.samples) {
            std::vector<std::string> values = prefix_values;
            values.push_back(value);
            EXPECT_EQ(sample_rc(d, prefix + p.name, values), 0) << value;
        }
        std::string lower = p.name;
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF.
        for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::vector<std::string> values = prefix_values;
        // The first sample is reused for the lower-case name, so a documented property needs at
        // least one sample.
        values.push_back(p.samples[0]);
        // The expected result hangs on this exact phrase in the routine's property rules. With it
        // the lower-case name must be accepted; without it the name must be refused as a bad
        // property.
        const bool case_blind =
            std::string(d.property_rules).find("without regard to case") != std::string::npos;
        EXPECT_EQ(sample_rc(d, prefix + lower, values), case_blind ? 0 : bad_property);
    }
    if (!d.properties.empty()) {
        EXPECT_EQ(sample_rc(d, "NOT_A_PROPERTY", {"x"}), bad_property);
    }
}

// The range excludes its end and gives indexes 0 to 10. It does not follow the size of
// routine_docs(), so the bound has to change when a routine is added or removed.
INSTANTIATE_TEST_SUITE_P(Routines, PropertiesOf, ::testing::Range<size_t>(0, 11),
                         [](const ::testing::TestParamInfo<size_t> &i) {
                             // The routine name becomes part of the test name, where GoogleTest
                             // allows only letters, digits and underscores.
                             return std::string(routine_docs()[i.param].name);
                         });

TEST(MessageCode, FollowsTheModulesRule) {
    // With the top bit set, the expected code is bits 11 to 21 times 10000 plus the low 11 bits:
    // 0x80149859 has 659 and 89, giving 6590089. Bit 22 changes nothing, as 0x80549859 shows.
    // Without the top bit the code is negative, -10002 for 0x802, except that 0x801 gives -1 and
    // not -10001.
    const std::pair<uint32_t, int32_t> cases[] = {{0, 0},
                                                  {0x801, -1},
                                                  {0x40000801, -1},
                                                  {0x80000801, 10001},
                                                  {0x00000802, -10002},
                                                  {0x80149859, 6590089},
                                                  {0x80549859, 6590089},
                                                  {0x80000803, 10003}};
    for (const auto &[status, code] : cases)
        EXPECT_EQ(message_code_of(status), code) << std::hex << status;
}

struct Explained {
    std::string input;
    std::string first_line;
};

// What --explain says first about `input`, read as `how`, for a status of the module.
Explained explained(const std::string &input, uint32_t status, const char *name,
                    const std::string &how) {
    // The expected line repeats the input as it was typed, after the status in its normal form, so
    // different spellings of one status differ only in the part after the name.
    return {input,
            "status " + status_hex(status) + " (" + name + "), read from " + input + " as " + how};
}

class Explain : public ::testing::TestWithParam<Explained> {};

TEST_P(Explain, ReadsRcValuesAndStatuses) {
    const std::optional<std::string> text = explain(GetParam().input);
    ASSERT_TRUE(text.has_value());
    // Only the first line is compared. When the text has no line break, find gives npos and the
    // whole text is taken.
    EXPECT_EQ(text->substr(0, text->find('\n')), GetParam().first_line);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Explain,
    ::testing::Values(
        explained(rc_text(status_not_found), status_not_found, "status_not_found", "rc"),
        explained(host_rc_text(status_not_found), status_not_found, "status_not_found", "rc in mode 8"),
        explained(status_hex(status_not_found), status_not_found, "status_not_found", "status"),
        explained(status_hex(status_self_nesting).substr(2), status_self_nesting, "status_self_nesting",
                  "status"),
        // Digits alone that no rc can be are a status without its 0x.
        explained("80149806", 0x80149806, "status_not_found", "status"),
        explained(host_rc_text(status_text_no_memory), status_text_no_memory, "status_text_no_memory",
                  "rc in mode 8"),
        Explained{"0", "rc 0: success; no message is recorded"}));

TEST(Explain, GivesEverythingAProgramWriterNeeds) {
    // Bit 22 is added to a known status. The text must show that bit as an ignored host flag and
    // still find the status's routine and message.
    const uint32_t flagged = status_nesting_cycle | 0x00400000u;
    const std::string text = *explain(status_hex(flagged));
    EXPECT_THAT(text, HasSubstr("host flags    0x00400000 (ignored)\n"));
    EXPECT_THAT(text, HasSubstr("rc            " + rc_text(flagged) +
                                " (in mode 8: " + host_rc_text(flagged) + ")\n"));
    EXPECT_THAT(text, HasSubstr("message_code  " + message_code_text(flagged) + "\n"));
    EXPECT_THAT(text, HasSubstr("raised by     INSERT_PACKAGE\n"));
    EXPECT_THAT(text, HasSubstr("message       ERROR: The package cannot be nested there"));
}

struct Refused {
    const char *input;
    const char *why;  // the start of the reason given
};

class ExplainRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(ExplainRefuses, WhatIsNeitherAnRcNorAStatus) {
    std::string why;
    EXPECT_FALSE(explain(GetParam().input, &why).has_value());
    // Only the start of the reason is compared, so the advice that follows it can be reworded
    // without touching the table.
    EXPECT_THAT(why, ::testing::StartsWith(GetParam().why));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExplainRefuses,
    ::testing::Values(
        Refused{"", "give an rc value"},
        // In mode 8 the number part is at most 2047, and 0x12345 has no top bit.
        Refused{"12345", "12345 is not an rc this module gives"},
        Refused{"99999999999", "99999999999 is not an rc this module gives"},
        Refused{"-2147483649", "-2147483649 is not an rc this module gives"},
        Refused{"abc", "abc is neither an rc value"}, Refused{"abc-1", "abc-1 is neither an rc value"},
        Refused{"12.5", "12.5 is neither an rc value"}, Refused{"-0x5", "-0x5 is neither an rc value"},
        Refused{"0x", "0x is not a status"}, Refused{"0x123456789", "0x123456789 is not a status"},
        Refused{"0x00000abc", "0x00000abc is not a status"}));

}  // namespace
}  // namespace tvx::run

namespace tvx::run {
namespace {

// Statuses the module returns that the reference once left out: each must
// stand in the list of the routine that returns it.
TEST(StatusReference, ListsWhatEachRoutineReturnsOnTheseCalls) {
    struct Case {
        std::string call;
        uint32_t status;
    };
    // These 47 characters are a member name the module refuses with status_bad_name. The other
    // calls pass the number 5 where a property's text value belongs, in the last one as the fourth
    // value of a repeated property.
    const std::string long_member(47, 'M');
    const std::vector<Case> cases = {
        {"call INSERT_MDDB(1, 'L', '" + long_member + "', '', '', rc);", status_bad_name},
        {"call INSERT_DMDB(1, 'L', '" + long_member + "', '', '', rc);", status_bad_name},
        {"call INSERT_FDB(1, 'L', '" + long_member + "', '', '', rc);", status_bad_name},
        {"call INSERT_SQLVIEW(1, 'L', '" + long_member + "', '', '', rc);", status_bad_name},
        {"call INSERT_VIEWER(1, 'FILENAME:/v.htm', '', '', '', rc, 'ENCODING', 5);",
         status_property_not_character},
        {"call INSERT_DATASET(1, 'L', 'M', '', '', rc, 'CSV_SEPARATOR,CSV_SEPARATOR,CSV_SEPARATOR,"
         "CSV_SEPARATOR', ';', ';', ';', 5);",
         status_property_not_character},
    };
    host::Host::set_finish_observer([](const std::vector<std::string> &) {});
    // A new host and module for each case keep the calls apart, so the call count of 1 below
    // belongs to this case alone.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        host::Host host;
        std::string error;
        auto module = host::Module::load(host, host::Module::default_path(), &error);
        ASSERT_TRUE(module) << error;
        const Script script = parse_script("t.call", "package 1;\n" + c.call + "\n");
        std::ostringstream out;
        Runner runner(host, *module, Options{}, out);
        runner.check(script);
        runner.run(script);
        // This is fatal because the next line dereferences the last outcome. It also shows that
        // the check let the call through and that the status comes from the module.
        ASSERT_EQ(runner.calls(), 1);
        const CallOutcome &o = *runner.last_outcome();
        ASSERT_TRUE(o.status.has_value());
        EXPECT_EQ(*o.status, c.status);
        const RoutineDoc *doc = find_routine_doc(o.routine);
        ASSERT_NE(doc, nullptr);
        // The outcome's own routine name leads to the reference entry, so a status missing from
        // that entry's list fails even when another routine lists it.
        EXPECT_THAT(doc->statuses, ::testing::Contains(c.status));
    }
}

}  // namespace
}  // namespace tvx::run
