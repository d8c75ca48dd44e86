// The runner against the built module: calls checked against the routine
// table before anything runs, outcomes reported as the host sees them, the
// settings, planned failures, expectations and the end-of-run check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/runner.h"
#include "tools/tests/status_text.h"

namespace tvx::run {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace testing_support;

// The code stays -1 when the module does not load and run_scripts is not reached. Tests that
// compare the code then fail, and those that print err show the reason.
struct RunResult {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs one script in a fresh host; `sabotage` may damage the host's
// accounting before the run, as a faulty module would.
RunResult run_text(const std::string &text, Options options = {},
                   const std::function<void(host::Host &)> &sabotage = nullptr, bool streamed = false) {
    RunResult r;
    host::Host::set_finish_observer([](const std::vector<std::string> &) {});
    host::Host host;
    std::string error;
    auto module = host::Module::load(host, host::Module::default_path(), &error);
    if (!module) {
        r.err = error;
        return r;
    }
    // The damage is done after the module is loaded and before the first statement runs, so the
    // end-of-run check sees it together with what the script leaves.
    if (sabotage) sabotage(host);
    std::ostringstream out, err;
    // The streamed form gets a copy because read_script takes over the string it is given, while
    // `text` belongs to the caller.
    Script script = streamed ? read_script("t.call", std::string(text)) : parse_script("t.call", text);
    // The module is moved into run_scripts, while the host stays owned here and lives until this
    // function returns.
    r.code = run_scripts(host, std::move(module), {std::move(script)}, options, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

// `error` is matched as a part of the error output, so a case may give the start of a long message
// or just a piece of it.
struct BadCall {
    std::string text;
    const char *error;  // file:line:column: message
};

class CallsCheckedAgainstTheTable : public ::testing::TestWithParam<BadCall> {};

TEST_P(CallsCheckedAgainstTheTable, BeforeAnythingRuns) {
    const RunResult r = run_text(
        std::string("package 1;\ncall INSERT_MDDB(1, 'L', 'M', '', '', rc);\n") + GetParam().text);
    // Exit code 2 stands for a script refused by the checks. A failed expectation gives 1, and a
    // call that merely fails leaves 0.
    EXPECT_EQ(r.code, 2);
    EXPECT_THAT(r.err, HasSubstr(GetParam().error));
    EXPECT_EQ(r.out, "") << "a script with an error must run nothing";
}

// Columns count from 1. With too few arguments the error points at the closing parenthesis: in the
// INSERT_MDDB case with five, rc fills columns 35 and 36, so the error is at 37. With too many it
// points at the first surplus argument, 'x' at column 43. The long text is 65536 bytes, one more
// than the host passes.
INSTANTIATE_TEST_SUITE_P(
    Table, CallsCheckedAgainstTheTable,
    ::testing::Values(
        BadCall{"call INSERT_NOTHING(1);",
                "t.call:3:6: no routine named INSERT_NOTHING (the module has INSERT_DATASET"},
        BadCall{"call INSERT_MDDB(1, 'L', 'M', '', rc);",
                "t.call:3:37: INSERT_MDDB takes exactly 6 arguments, 5 given"},
        BadCall{"call INSERT_MDDB(1, 'L', 'M', '', '', rc, 'x');",
                "t.call:3:43: INSERT_MDDB takes exactly 6 arguments, 7 given"},
        BadCall{"call INSERT_DATASET(1, 'L', 'M', '', rc);",
                "t.call:3:40: INSERT_DATASET takes at least 6 arguments, 5 given"},
        BadCall{"call INSERT_MDDB(1.5, 'L', 'M', '', '', rc);",
                "t.call:3:18: argument 1 of INSERT_MDDB is a package identifier: a whole number from "
                "-2147483648 to 2147483647, not 1.5"},
        BadCall{"call INSERT_PACKAGE(1, -0.4, rc);",
                "t.call:3:24: argument 2 of INSERT_PACKAGE is a package identifier: a whole number from "
                "-2147483648 to 2147483647, not -0.4"},
        BadCall{"call INSERT_REF(4294967297, 'URL', 'u', '', '', rc);", "not 4294967297"},
        // What needs no result is checked before the first call runs.
        BadCall{"expect entry 1.1 colour = 'x';",
                "t.call:3:18: entry 1.1 has no field 'colour': no kind of entry has one (the fields of "
                "entries: kind, entry_type,"},
        BadCall{"expect entry 1.1 main_files.first.url = 'x';",
                "t.call:3:18: entry 1.1 main_files is a list: a position from 1 is needed after it, not "
                "'first'"},
        BadCall{"expect entry 1.1 main_files.1 = 'x';",
                "t.call:3:18: entry 1.1 main_files.1 is a group of fields: name one of form, name, url, "
                "spare_text"},
        BadCall{"expect entry 1.1 description.length.x = 1;",
                "t.call:3:18: entry 1.1 description.length has no fields"},
        BadCall{"expect package 1 kind = 'x';",
                "t.call:3:18: package 1 has no field 'kind' (its fields: id, description, name_value, "
                "entries)"},
        BadCall{"call INSERT_MDDB(1, 'L', 'M', '" + std::string(65536, 'd') + "', '', rc);",
                "t.call:3:31: argument 4 of INSERT_MDDB is 65536 bytes long; the host passes at most "
                "65535 bytes in an argument"},
        BadCall{"call INSERT_MDDB('1', 'L', 'M', '', '', rc);",
                "t.call:3:18: argument 1 of INSERT_MDDB is numeric input, not a text"},
        BadCall{"call INSERT_MDDB(1, 'L', 3, '', '', rc);",
                "t.call:3:26: argument 3 of INSERT_MDDB is character input, not numeric"},
        BadCall{
            "call INSERT_MDDB(1, 'L', 'M', '', '', 0);",
            "t.call:3:39: argument 6 of INSERT_MDDB is written by the routine: give a variable name"},
        BadCall{
            "call INSERT_MDDB(1, 'L', rc, '', '', rc);",
            "t.call:3:26: argument 3 of INSERT_MDDB is character input; the variable 'rc' is numeric"},
        BadCall{
            "call INSERT_MDDB(id, 'L', 'M', '', '', rc);",
            "t.call:3:18: argument 1 of INSERT_MDDB reads the variable 'id', which no call before sets"},
        BadCall{"put other;", "t.call:3:5: no call before this sets the variable 'other'"},
        BadCall{"expect other = 0;", "t.call:3:8: no call before this sets the variable 'other'"},
        BadCall{"package 2;\npackage 1 'Again';",
                "t.call:4:1: package 1 is declared already at t.call:1 (write 'package 1 again'"}));

// A second package with an identifier in use is an error unless `again` is written. Here both
// exist side by side, and the listing must show each with its own description.
TEST(Packages, ASecondWithTheSameIdentifierIsMadeWhenTheScriptSaysSo) {
    const RunResult r = run_text("package 1 'First';\npackage 1 again 'Second';\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("package 1  description 'First'"));
    EXPECT_THAT(r.out, HasSubstr("package 1  description 'Second'"));
}

// The real host ends the task in host_fatal: worth a line without --trace.
TEST(CallOutcome, AHostFatalCallIsShownInTextAndJson) {
    // `fail allocations from 1` refuses the first allocation and those after it, unlike `fail
    // allocation 1`, which refuses a single one. The module can then not even allocate what it
    // needs to report the failure, and the call ends in host_fatal.
    const std::string script =
        "package 1;\nfail allocations from 1;\ncall INSERT_MDDB(1, 'L', 'M', '', '', rc);\n";
    const RunResult text = run_text(script);
    EXPECT_THAT(text.out, HasSubstr("\n    host_fatal(1016): the real host ends the task here\n"));
    Options json;
    json.json = true;
    EXPECT_THAT(run_text(script, json).out, HasSubstr("\"host_fatal\": 1016,"));
    // An ordinary call must not mention host_fatal at all, so the line above is tied to the
    // failure and is not a fixed part of the report.
    EXPECT_THAT(run_text("package 1;\ncall INSERT_MDDB(1, 'L', 'M', '', '', rc);\n").out,
                Not(HasSubstr("host_fatal")));
}

// A failed call is a result to report, not an error of the run, so the exit code stays 0. The
// routine is written in lower case in the script and must be found and reported in upper case;
// package 7 was not declared, which gives status_not_found.
TEST(CallOutcome, AFailureShowsStatusRcAndTheHostsMessage) {
    const RunResult r = run_text("package 1;\ncall insert_mddb(7, 'L', 'M', '', '', rc);\nput rc;\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_THAT(r.out, HasSubstr("t.call:2: INSERT_MDDB failed: status " + status_hex(status_not_found) +
                                 ", rc " + rc_text(status_not_found) + ", message_code " +
                                 message_code_text(status_not_found) +
                                 "\n    ERROR: The package does not exist.\n"));
    EXPECT_THAT(r.out, HasSubstr("t.call:3: rc = " + rc_text(status_not_found) + "\n"));
}

// In mode 8 the variable holds the host's form of the rc, a different number from the plain one.
// The expectation inside the script compares that form, and the report must still name the
// module's full status.
TEST(CallOutcome, ModeEightWritesTheHostsFormAndStillNamesTheStatus) {
    const RunResult r = run_text("mode 8;\ncall INSERT_MDDB(., 'L', 'M', '', '', rc);\nexpect rc = " +
                                 host_rc_text(status_missing_id) + ";\n");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("INSERT_MDDB failed: status " + status_hex(status_missing_id) +
                                 ", rc " + host_rc_text(status_missing_id)));
}

// The text 'x' stands in position 12, where the rc belongs. The check before the run can refuse an
// argument only by a kind the table gives, so this one gets through to the routine.
TEST(CallOutcome, ARcThatCannotBeWrittenIsReportedAndTheStatusStillShown) {
    // The table describes no kind for INSERT_HTML's rc, so a text may go there;
    // the routine then only reports the status to the host.
    const RunResult r =
        run_text("package 1;\ncall INSERT_HTML(1, '', '', '', '', '', '', '', '', '', '', 'x');\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_THAT(r.out, HasSubstr("INSERT_HTML failed: status " + status_hex(status_rc_not_numeric) +
                                 ", rc not written"));
}

TEST(Variables, AnUnwrittenOutputKeepsItsValue) {
    // Argument 11 of INSERT_DATASET is not described by the table: a variable
    // there is an output that a blank property list never writes.
    const RunResult r = run_text(
        "package 1;\n"
        "call INSERT_DATASET(1, 'L', 'M', '', '', rc, '', '', '', '', spare);\nput spare;\n"
        "call INSERT_MDDB(1, 'L', 'M', '', '', spare);\n"
        "call INSERT_DATASET(1, 'L', 'M', '', '', rc, '', '', '', '', spare);\nput spare;\n"
        "call INSERT_MDDB(9, 'L', 'M', '', '', rc);\ncall INSERT_MDDB(rc, 'L', 'M', '', '', rc);\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("t.call:3: spare = .\n"));
    EXPECT_THAT(r.out, HasSubstr("t.call:6: spare = 0\n"));
    // A variable read as a numeric input sends its value: the rc of the failure names no package.
    EXPECT_THAT(r.out,
                HasSubstr("t.call:8: INSERT_MDDB failed: status " + status_hex(status_not_found)));
}

TEST(Expectations, AFailedOneIsReportedAndFailsTheRun) {
    // A status written in hex compares equal to the signed rc it stands for, so a script need not
    // spell out the negative number.
    const RunResult ok = run_text("call INSERT_MDDB(., 'L', 'M', '', '', rc);\nexpect rc = " +
                                  status_hex(status_missing_id) + ";\n");
    EXPECT_EQ(ok.code, 0);
    EXPECT_THAT(ok.out, Not(HasSubstr("expectation failed")));
    const RunResult bad =
        run_text("call INSERT_MDDB(., 'L', 'M', '', '', rc);\nexpect rc = 0;\nexpect rc = .;\n");
    EXPECT_EQ(bad.code, 1);
    // Both failures share this text: the rc, then its status in hex and by name. The two messages
    // differ only in the line and the expected value, which also shows that the first failure does
    // not stop the second from being evaluated.
    const std::string rc_is = "expectation failed: rc is " + rc_text(status_missing_id) + " (" +
                              status_hex(status_missing_id) + " status_missing_id)";
    EXPECT_THAT(bad.out, HasSubstr("t.call:2: " + rc_is + ", expected 0\n"));
    EXPECT_THAT(bad.out, HasSubstr("t.call:3: " + rc_is + ", expected .\n"));
    EXPECT_THAT(bad.out, ::testing::EndsWith("2 expectations, 2 failed\n"));
}

// An empty `failure` makes the case one that must hold; the test derives the exit code and the
// expected output from it.
struct Expectation {
    const char *statement;
    std::string failure;  // the line's text after "t.call:N: expectation failed: "; empty: it holds
};

class ExpectationsOnWhatWasBuilt : public ::testing::TestWithParam<Expectation> {};

// One package with a binary file and a reference, and a call that failed.
TEST_P(ExpectationsOnWhatWasBuilt, CompareAndShowBothValues) {
    const RunResult r =
        run_text(std::string("package 1 'Report' 'k=v';\n"
                             "call INSERT_FILE(1, 'FILEREF:LOGO', 'BINARY', 'image/png', 'Logo', '', "
                             "rc);\n"
                             "call INSERT_REF(1, 'URL', 'https://example.org', 'Home', '', rc);\n"
                             "call INSERT_FILE(1, 'FILEREF:LOGO', 'PDF', '', '', '', rc);\n") +
                 GetParam().statement + "\n");
    const std::string &failure = GetParam().failure;
    // One expectation is made in each run, so the exit code is 0 when it holds and 1 when it does
    // not.
    EXPECT_EQ(r.code, failure.empty() ? 0 : 1) << r.out << r.err;
    if (failure.empty())
        EXPECT_THAT(r.out, HasSubstr("1 expectation, 0 failed\n"));
    else
        EXPECT_THAT(r.out, HasSubstr("t.call:5: expectation failed: " + failure + "\n"));
}

// The refused call builds no entry, so the package has 2 entries and entry 1.3 is reported as not
// built. The length of 19 is that of the URL text given to INSERT_REF. The rc -2146133972 is
// 0x8014982c read as a signed 32-bit number; it is repeated in the message only when the status
// was expected by name.
INSTANTIATE_TEST_SUITE_P(
    Table, ExpectationsOnWhatWasBuilt,
    ::testing::Values(
        Expectation{"expect package 1 entries = 2;", ""},
        Expectation{"expect package 1 entries = 3;", "package 1 entries is 2 items, expected 3"},
        Expectation{"expect package 1 name_value = 'k=v';", ""},
        Expectation{"expect entry 1.1 kind = 'BINARY';", ""},
        Expectation{"expect entry 1.2 kind = 'BINARY';",
                    "entry 1.2 kind is REF (" + std::to_string(entry_ref) + "), expected 'BINARY'"},
        Expectation{"expect entry 1.1 description = 'Logo';", ""},
        Expectation{"expect entry 1.1 description = 'Logos';",
                    "entry 1.1 description is 'Logo', expected 'Logos'"},
        Expectation{"expect entry 1.1 form = 'FILEREF';", ""},
        Expectation{"expect entry 1.1 name = 'LOGO';", ""},
        Expectation{"expect entry 1.1 path = .;", ""},
        Expectation{"expect entry 1.2 ref_type = 'URL';", ""},
        Expectation{"expect entry 1.2 ref_text = 'https://example.org';", ""},
        Expectation{"expect entry 1.2 ref_text.length = 19;", ""},
        Expectation{"expect entry 1.3 kind = 'REF';",
                    "entry 1.3 is not built (package 1 has 2 entries; kind expected 'REF')"},
        Expectation{"expect entry 9.1 kind = 'REF';",
                    "entry 9.1: there is no package 9 (kind expected 'REF')"},
        Expectation{"expect package 2 entries = 0;", "there is no package 2 (entries expected 0)"},
        Expectation{"expect package 1 entries.2.kind = 'REF';", ""},
        Expectation{"expect package 1 entries.2.ref_text.length = 19;", ""},
        // A status by name or in hex is shown back that way, with its name.
        Expectation{"expect rc = status_bad_file_type;", ""}, Expectation{"expect rc = 0x8014982c;", ""},
        Expectation{"expect rc = status_not_found;",
                    "rc is 0x8014982c status_bad_file_type (rc -2146133972), expected 0x80149806 "
                    "status_not_found (rc -2146134010)"},
        Expectation{"expect rc = 0x80149806;",
                    "rc is 0x8014982c status_bad_file_type, expected 0x80149806 status_not_found"}));

struct HintCase {
    const char *call;  // on line 2, after "package 1; package 2;"
    const char *hint;  // the line after "hint: "; empty: none
};

class Hints : public ::testing::TestWithParam<HintCase> {};

TEST_P(Hints, NameWhatInTheCallTheStatusPointsAt) {
    const RunResult r = run_text(std::string("package 1; package 2;\n") + GetParam().call + "\n");
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string hint = GetParam().hint;
    // The search covers the whole output, so an empty hint means that no hint may appear anywhere
    // in it.
    if (hint.empty())
        EXPECT_THAT(r.out, Not(HasSubstr("hint:")));
    else
        EXPECT_THAT(r.out, HasSubstr("\n    hint: t.call:2:" + hint));
}

// A column can point inside a text. In 'CSV_FLAG, COLOUR' the opening quote is at column 46,
// CSV_FLAG starts at 47, and COLOUR at 57, after the comma and the blank. A value missing for a
// property is reported at the property's name, since there is no argument to point at.
INSTANTIATE_TEST_SUITE_P(
    Table, Hints,
    ::testing::Values(
        HintCase{"call INSERT_PACKAGE(1, 7, rc);", "24: there is no package 7 (the packages are 1, 2)"},
        HintCase{"call INSERT_MDDB(9, 'L', 'M', '', '', rc);",
                 "18: there is no package 9 (the packages are 1, 2)"},
        HintCase{"call INSERT_DATASET(1, 'L', 'M', '', '', rc, 'CSV_FLAGS', 'EXTENDED');",
                 "47: 'CSV_FLAGS' is not a property INSERT_DATASET knows (known: TRANSFORMATION_TYPE, "
                 "CSV_FLAG, CSV_SEPARATOR, DATASET_OPTIONS, ALLOW_READ_PROTECTED_MEMBER)"},
        HintCase{"call INSERT_DATASET(1, 'L', 'M', '', '', rc, 'CSV_FLAG, COLOUR', 'EXTENDED', 'x');",
                 "57: 'COLOUR' is not a property INSERT_DATASET knows"},
        HintCase{"call INSERT_DATASET(1, 'L', 'M', '', '', rc, 'CSV_FLAG', 'NO_LABEL');",
                 "58: 'NO_LABEL' is not a value CSV_FLAG takes (known: NO_VARIABLES, NO_LABELS, "
                 "EXTENDED)"},
        HintCase{"call INSERT_DATASET(1, 'L', 'M', '', '', rc, 'CSV_FLAG,CSV_SEPARATOR', 'EXTENDED');",
                 "56: property 2 of the list, 'CSV_SEPARATOR', has no value argument"},
        HintCase{"call INSERT_VIEWER(1, 'FILENAME:v.htm', '', '', '', rc, 'viewer_type', 'pdf');",
                 "72: 'pdf' is not a value VIEWER_TYPE takes (known: HTML, TEXT)"},
        HintCase{"call INSERT_PACKAGE(1, 2, rc, 'NESTED', 'n');",
                 "32: 'NESTED' is not a property INSERT_PACKAGE knows (known: NESTED_NAME)"},
        HintCase{"call INSERT_FILE(1, 'FILENAME:a.txt', 'PDF', '', '', '', rc);",
                 "39: 'PDF' is not a file type (known: TEXT, BINARY)"},
        HintCase{"call INSERT_REF(1, 'url', 'u', '', '', rc);",
                 "20: 'url' is not a reference type (known: HTML, DATASET, TEXT, BINARY, MDDB, DMDB, "
                 "FDB, SQLVIEW, URL); write it in upper case"},
        HintCase{"call INSERT_FILE(1, 'a.txt', 'TEXT', '', '', '', rc);",
                 "21: 'a.txt' has no ':': write FILENAME:path or FILEREF:name"},
        HintCase{"call INSERT_HTML(1, 'FILENAME:i.htm', '', 'FILE:t.htm', '', '', '', '', '', '', '', "
                 "rc);",
                 "44: 'FILE' is not a file keyword (known: FILENAME, FILEREF)"},
        HintCase{"call INSERT_VIEWER(1, 'FILEREF:NINECHARS', '', '', '', rc);",
                 "32: the file reference 'NINECHARS' is 9 bytes long; at most 8 are allowed"},
        // A file argument given as a property's value.
        HintCase{"call INSERT_HTML(1, 'FILENAME:i.htm', '', '', '', '', '', '', '', '', '', rc, "
                 "'ENCODING,COMPANION_FILE', 'utf-8', 'FILEREF:NINECHARS');",
                 "124: the file reference 'NINECHARS' is 9 bytes long; at most 8 are allowed"},
        HintCase{"call INSERT_HTML(1, 'FILENAME:i.htm', '', '', '', '', '', '', '', '', '', rc, "
                 "'COMPANION_FILE', 'logo.gif');",
                 "97: 'logo.gif' has no ':': write FILENAME:path or FILEREF:name"},
        // A status the call's arguments do not explain gets no hint.
        HintCase{"call INSERT_PACKAGE(1, 1, rc);", ""}));

// What only the run can tell (a field the built entry's kind lacks, a
// position past the list's end) fails the expectation, on its line, and
// the run goes on to its end.
TEST(Expectations, WhatOnlyTheRunCanTellIsAFailedExpectation) {
    struct Case {
        const char *expectation;
        const char *message;
    };
    // The first case names a field that other kinds of entry have but a REF does not, and the
    // second a position past the only entry. The check before the run cannot refuse either,
    // because both depend on what gets built.
    const Case cases[] = {
        {"expect entry 1.1 path = 'x';",
         "t.call:3: expectation failed: entry 1.1 has no field 'path' (its fields: kind, entry_type, "
         "header_constant"},
        {"expect package 1 entries.9.kind = 'REF';",
         "t.call:3: expectation failed: package 1 entries.9: a position from 1 to 1 is needed here"},
    };
    for (const Case &c : cases) {
        const std::string text =
            std::string("package 1;\ncall INSERT_REF(1, 'URL', 'u', '', '', rc);\n") + c.expectation +
            "\ncall INSERT_REF(1, 'URL', 'v', '', '', rc);\nexpect rc = 0;\n";
        const RunResult r = run_text(text);
        EXPECT_EQ(r.code, 1) << c.expectation << r.err;
        EXPECT_THAT(r.out, HasSubstr(c.message)) << c.expectation;
        EXPECT_THAT(r.out, HasSubstr("t.call:4: INSERT_REF: rc 0")) << "the run stopped";
        EXPECT_THAT(r.out, HasSubstr("2 expectations, 1 failed"));
        // The failure belongs to the report on standard output. The error stream must stay empty,
        // unlike for a script that the checks refuse.
        EXPECT_EQ(r.err, "");
        Options json;
        json.json = true;
        const RunResult j = run_text(text, json);
        EXPECT_EQ(j.code, 1);
        // With exceptions turned off, the parser returns a discarded value for bad input, so
        // broken JSON fails the assertion below with the output shown and does not throw out of
        // the test.
        const auto document = nlohmann::json::parse(j.out, nullptr, false);
        ASSERT_FALSE(document.is_discarded()) << j.out;
        EXPECT_EQ(document["failed_expectations"], 1);
    }
}

// The name can be looked up without running anything, so this is an error of the script with code
// 2 and not a failed expectation. Column 13 is where the name starts.
TEST(Expectations, AStatusNameMustBeOneOfTheModule) {
    const RunResult r = run_text("package 1;\ncall INSERT_REF(1, 'URL', 'u', '', '', rc);\n"
                                 "expect rc = status_lost;\n");
    EXPECT_EQ(r.code, 2);
    EXPECT_THAT(r.err, HasSubstr("t.call:3:13: 'status_lost' is not a status of the module"));
}

// `description` is the text after the settings have worked on it, which is how a setting's effect
// becomes visible in the package listing.
struct Setting {
    const char *statements;
    const char *call;
    const char *description;  // as the entry holds it
};

class Settings : public ::testing::TestWithParam<Setting> {};

// The statements come before the call because a setting acts on the calls that follow it. Without
// a `show`, the description is read from what the run prints about the packages it built.
TEST_P(Settings, ReachTheRoutines) {
    const Setting &s = GetParam();
    const RunResult r = run_text(std::string("package 1;\n") + s.statements + "\n" + s.call + "\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("rc 0"));
    EXPECT_THAT(r.out, HasSubstr("description '" + std::string(s.description) + "'"));
}

// In the script `\n` is a backslash and an n. By default that pair becomes a blank, and after `set
// line_break ';'` the semicolon does so in its place. The transcoder alone changes nothing:
// INSERT_MDDB needs `set transcode_mode x` before 'abc' turns into 'ABC', while INSERT_DATASET
// follows `mode x`, which `mode none` takes back.
INSTANTIATE_TEST_SUITE_P(
    Table, Settings,
    ::testing::Values(Setting{"", "call INSERT_MDDB(1, 'L', 'M', 'a;b\\nc', '', rc);", "a;b c"},
                      Setting{"set line_break ';';", "call INSERT_MDDB(1, 'L', 'M', 'a;b\\nc', '', rc);",
                              "a b\\nc"},
                      Setting{"set transcoder upper_case; mode x;",
                              "call INSERT_MDDB(1, 'L', 'M', 'abc', '', rc);", "abc"},
                      Setting{"set transcoder upper_case; set transcode_mode x;",
                              "call INSERT_MDDB(1, 'L', 'M', 'abc', '', rc);", "ABC"},
                      Setting{"set transcoder upper_case; mode x;",
                              "call INSERT_DATASET(1, 'L', 'M', 'abc', '', rc);", "ABC"},
                      Setting{"set transcoder upper_case; mode x; mode none;",
                              "call INSERT_DATASET(1, 'L', 'M', 'abc', '', rc);", "abc"}));

TEST(PlannedFailures, FailTheChosenAllocationOfTheNextCallOnly) {
    const RunResult r =
        run_text("package 1;\nfail allocation 1;\ncall INSERT_MDDB(1, 'L', 'M', 'd', '', rc);\n"
                 "call INSERT_MDDB(1, 'L', 'M', 'd', '', rc);\n"
                 "fail allocation 9;\ncall INSERT_MDDB(1, 'L', 'M', 'd', '', rc);\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_THAT(r.out,
                HasSubstr("t.call:3: INSERT_MDDB failed: status " + status_hex(status_no_memory)));
    EXPECT_THAT(r.out, HasSubstr("    allocation 1 failed as planned ("));
    EXPECT_THAT(r.out, HasSubstr("t.call:4: INSERT_MDDB: rc 0\n"));
    EXPECT_THAT(r.out, HasSubstr("    allocation 9 was to fail, but the call requested only 2\n"));
}

TEST(PlannedFailures, EveryFailurePointOfACallLeavesNothingBehind) {
    // Raise the failure point until the call no longer fails; the check
    // after each round must find nothing.
    for (int k = 1; k < 40; ++k) {
        const RunResult r = run_text("package 1;\nfail allocation " + std::to_string(k) +
                                         ";\ncall INSERT_DATASET(1, 'L', 'M', 'd', 'nv', rc, "
                                         "'DATASET_OPTIONS,DATASET_OPTIONS', 'a', 'b');\n",
                                     Options{false, false, true});
        // The check is switched on by the third option. With it, a block left behind by the failed
        // call gives exit code 1, so 0 here means that the module undid its partial work.
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr("check: every package released"));
        // The planned failure was not reached, so the call has no further allocation to refuse and
        // the test has passed.
        if (r.out.find("failed as planned") == std::string::npos) return;
    }
    // Reached when round 39 still failed as planned. The bound keeps the loop finite; a call that
    // grows past 39 allocations needs a higher one.
    FAIL() << "the call still failed after 39 planned failures";
}

// `damage` is run against the host before the script. `fault` is a part of the finding's text, and
// `count` is the number of findings as the summary words it.
struct Sabotage {
    const char *name;
    std::function<void(host::Host &)> damage;
    const char *fault;
    const char *count;
};

class CheckFindings : public ::testing::TestWithParam<Sabotage> {};

// The same script and damage are run twice, with the check and without it. The exit code must
// differ, 1 against 0, since it is the check that turns bad accounting into a failure.
TEST_P(CheckFindings, FailTheRun) {
    const char *script = "package 1;\ncall INSERT_MDDB(1, 'L', 'M', 'd', '', rc);\n";
    const RunResult r = run_text(script, Options{false, false, true}, GetParam().damage);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr(std::string("check: ") + GetParam().count + "\n"));
    EXPECT_THAT(r.out, HasSubstr(GetParam().fault));
    const RunResult unchecked = run_text(script, Options{}, GetParam().damage);
    EXPECT_EQ(unchecked.code, 0) << "without --check the end is not looked at";
}

// The blocks are taken with allocate_unplanned, directly from the control block's allocator and
// outside any routine call. The leak is simply not released, so its 24 bytes must be named at the
// end of the run.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckFindings,
    ::testing::Values(
        Sabotage{"leak", [](host::Host &h) { h.control_block().allocator->allocate_unplanned(24, 0); },
                 "leak: control block 24 bytes", "1 fault"},
        Sabotage{"wrong_size",
                 [](host::Host &h) {
                     host::Allocator &a = *h.control_block().allocator;
                     void *b = a.allocate_unplanned(16, 0);
                     // The block was allocated with 16 bytes and is returned as 8. The allocator
                     // compares the two sizes, so callers must release a block with the size they
                     // asked for.
                     a.release(b, 8, 0);
                 },
                 "release of a 16-byte block of control block with size 8", "2 faults"},
        Sabotage{"overrun",
                 [](host::Host &h) {
                     host::Allocator &a = *h.control_block().allocator;
                     auto *b = static_cast<char *>(a.allocate_unplanned(16, 0));
                     // Index 16 is the first byte past the 16-byte block and falls into the guard
                     // the allocator keeps there. The size given on release is right, so the
                     // damaged guard is the one fault counted.
                     b[16] = 'x';
                     a.release(b, 16, 0);
                 },
                 "guard", "1 fault"}),
    [](const ::testing::TestParamInfo<Sabotage> &i) { return std::string(i.param.name); });

// This is the script of the cases above without the damage. It shows that their findings come from
// the damage and not from the call.
TEST(Check, ACleanRunPasses) {
    const RunResult r = run_text("package 1;\ncall INSERT_MDDB(1, 'L', 'M', 'd', '', rc);\n",
                                 Options{false, false, true});
    EXPECT_EQ(r.code, 0);
    EXPECT_THAT(r.out, HasSubstr("check: every package released, every block returned with its size"));
}

// The call names package 5, which does not exist, so that the services for a failure appear as
// well. Mode 8 brings in host_status_to_rc, whose traced result must be the rc in the host's form.
// The pair in parentheses before a service is its component and routine.
TEST(Trace, ShowsEveryServiceWithItsComponentRoutineAndTexts) {
    const RunResult r = run_text("package 1;\nmode 8;\ncall INSERT_MDDB(5, 'L', 'M', '', '', rc);\n",
                                 Options{false, true, false});
    EXPECT_THAT(r.out, HasSubstr("    trace (30,167) host_find_gcb("));
    EXPECT_THAT(r.out, HasSubstr("'_GCB_DMP' = 0\n"));
    EXPECT_THAT(r.out, HasSubstr("    trace (63,132) host_status_to_rc(" + status_hex(status_not_found) +
                                 ", 0) = " + host_rc_text(status_not_found) + "\n"));
    EXPECT_THAT(r.out, HasSubstr("    trace (30,104) host_status_message("));
}

// The entry takes 152 bytes and the description 'abc' takes 3, without a terminator. Block numbers
// run on through the whole run, so b4 and b5 depend on what was allocated earlier. A change to the
// entry's size or to the allocations before it changes these texts.
TEST(Trace, ListsTheCallsAllocations) {
    const RunResult r = run_text("package 1;\ncall INSERT_MDDB(1, 'L', 'M', 'abc', '', rc);\n",
                                 Options{false, true, false});
    EXPECT_THAT(
        r.out,
        HasSubstr("    trace allocate 152 bytes, flag 2 (zeroed), control block allocator -> b4\n"));
    EXPECT_THAT(
        r.out,
        HasSubstr("    trace allocate 3 bytes, flag 2 (zeroed), control block allocator -> b5\n"));
}

// The trace of the call reported as `header` (e.g. "t.call:3:"), one entry a
// line: a service by its name alone, an allocation line as it is printed.
std::vector<std::string> trace_of(const std::string &out, const std::string &header) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    // True while the lines read belong to the wanted call. The header line switches it on, and the
    // next line without indentation, the start of another report, switches it off.
    bool inside = false;
    const std::string prefix = "    trace ";
    while (std::getline(in, line)) {
        // The header ends in a colon, so "t.call:3:" does not match a line reported for t.call:30.
        if (line.rfind(header, 0) == 0) {
            inside = true;
            continue;
        }
        if (!inside || line.rfind("    ", 0) != 0) {
            inside = false;
            continue;
        }
        // Indented lines of other kinds, such as a message or a planned failure, belong to the
        // call as well. They are passed over without ending the block.
        if (line.rfind(prefix, 0) != 0) continue;
        std::string entry = line.substr(prefix.size());
        if (entry.rfind("(", 0) == 0) {
            // In "(30,167) host_find_gcb(" the parenthesis and blank are found at index 7, so the
            // name starts at 9 and runs to the next opening parenthesis. The arguments are dropped
            // because they may hold addresses that change from run to run.
            const size_t name_at = entry.find(") ") + 2;
            entry = entry.substr(name_at, entry.find('(', name_at) - name_at);
        }
        lines.push_back(entry);
    }
    return lines;
}

// `header` picks the one call whose trace is compared; the calls before it only prepare the state
// it needs.
struct TraceOrder {
    const char *name;
    const char *script;
    const char *header;
    std::vector<std::string> expected;
};

class TraceInterleaves : public ::testing::TestWithParam<TraceOrder> {};

// The lists must be equal, so an additional service or allocation fails the test just as a changed
// order does.
TEST_P(TraceInterleaves, ServicesAndAllocationsInTheOrderTheyHappened) {
    const RunResult r = run_text(GetParam().script, Options{false, true, false});
    EXPECT_EQ(trace_of(r.out, GetParam().header), GetParam().expected) << r.out;
}

// The scratch buffer is one byte longer than the text: 4 for 'abc' and 9 for 'abcdefgh'. It is
// kept between calls, so the second case sees it grow, with the new block b8 allocated before the
// old b5 is released. In the third case the entry b15 is given back before the message is sent,
// since its description could not be allocated.
INSTANTIATE_TEST_SUITE_P(
    Table, TraceInterleaves,
    ::testing::Values(
        // The entry is allocated between finding the control block and
        // transcoding; a service's own allocations follow its line, since
        // its place in the order is taken when it is entered.
        TraceOrder{"transcoded_text",
                   "package 1;\nset transcode_mode x;\ncall INSERT_MDDB(1, 'L', 'M', 'abc', '', rc);\n",
                   "t.call:3:",
                   {"host_find_gcb",
                    "allocate 152 bytes, flag 2 (zeroed), control block allocator -> b4", "host_realloc",
                    "allocate 4 bytes, flag 2 (zeroed), control block allocator -> b5", "host_transcode",
                    "allocate 3 bytes, flag 2 (zeroed), control block allocator -> b6"}},
        TraceOrder{"scratch_buffer_grown",
                   "package 1;\nset transcode_mode x;\ncall INSERT_MDDB(1, 'L', 'M', 'abc', '', rc);\n"
                   "call INSERT_MDDB(1, 'L', 'M', 'abcdefgh', '', rc);\n",
                   "t.call:4:",
                   {"host_find_gcb",
                    "allocate 152 bytes, flag 2 (zeroed), control block allocator -> b7", "host_realloc",
                    "allocate 9 bytes, flag 2 (zeroed), control block allocator -> b8",
                    "release b5, 4 bytes, flag 0, control block allocator", "host_transcode",
                    "allocate 8 bytes, flag 2 (zeroed), control block allocator -> b9"}},
        // The first failure sets up the instance state, so the second one
        // shows only what the failing call itself did.
        TraceOrder{"refused_allocation_before_the_message",
                   "package 1;\ncall INSERT_MDDB(5, 'L', 'M', '', '', rc);\nfail allocation 2;\n"
                   "call INSERT_MDDB(1, 'L', 'M', 'abc', '', rc);\n",
                   "t.call:4:",
                   {"host_find_gcb",
                    "allocate 152 bytes, flag 2 (zeroed), control block allocator -> b15",
                    "allocate 3 bytes, flag 2 (zeroed), control block allocator: refused",
                    "release b15, 152 bytes, flag 0, control block allocator", "host_status_message"}}),
    [](const ::testing::TestParamInfo<TraceOrder> &i) { return std::string(i.param.name); });

TEST(Show, NestsPackagesUnderTheirEntriesAndNamesThoseShownBefore) {
    const RunResult r = run_text("package 1 'Top'; package 2 'Mid'; package 3;\n"
                                 "call INSERT_PACKAGE(2, 3, rc);\ncall INSERT_PACKAGE(1, 2, rc);\ncall "
                                 "INSERT_PACKAGE(1, 3, rc);\n"
                                 "show 2;\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_THAT(r.out, HasSubstr("t.call:5: packages (package 2)\n"
                                 "package 2  description 'Mid'\n"
                                 "  1. PACKAGE  package 3\n"
                                 "    package 3  (no entries)\n"
                                 "packages at the end:\n"));
    EXPECT_THAT(r.out, HasSubstr("packages at the end:\n"
                                 "package 1  description 'Top'\n"
                                 "  1. PACKAGE  package 2  description 'Mid'\n"
                                 "    package 2  description 'Mid'\n"
                                 "      1. PACKAGE  package 3\n"
                                 "        package 3  (no entries)\n"
                                 "  2. PACKAGE  package 3\n"
                                 "    package 3 (shown above)\n"
                                 "package 2 (shown above)\n"
                                 "package 3 (shown above)\n"));
}

// Packages 1 to 5 form a chain. Package 4 would be the fourth level, so it is only named there as
// shown below and follows in full right after package 1's tree, ahead of package 2. Its own entry,
// package 5, counts levels afresh and is written out. Package 6 then refers back to package 5.
TEST(Show, NamesPackagesNestedDeeperThanThreeLevelsAndShowsThemAfter) {
    const RunResult r = run_text("package 1; package 2; package 3; package 4; package 5; package 6;\n"
                                 "call INSERT_PACKAGE(1, 2, rc);\ncall INSERT_PACKAGE(2, 3, rc);\n"
                                 "call INSERT_PACKAGE(3, 4, rc);\ncall INSERT_PACKAGE(4, 5, rc);\n"
                                 "call INSERT_PACKAGE(6, 5, rc);\n");
    EXPECT_THAT(r.out, HasSubstr("packages at the end:\n"
                                 "package 1\n"
                                 "  1. PACKAGE  package 2\n"
                                 "    package 2\n"
                                 "      1. PACKAGE  package 3\n"
                                 "        package 3\n"
                                 "          1. PACKAGE  package 4\n"
                                 "            package 4 (shown below)\n"
                                 "package 4\n"
                                 "  1. PACKAGE  package 5\n"
                                 "    package 5  (no entries)\n"
                                 "package 2 (shown above)\n"
                                 "package 3 (shown above)\n"
                                 "package 4 (shown above)\n"
                                 "package 5 (shown above)\n"
                                 "package 6\n"
                                 "  1. PACKAGE  package 5\n"
                                 "    package 5 (shown above)\n"));
}

// Package 2 is nested twice in package 1, yet it is drawn as one node with two edges, each leaving
// from the port of its own entry, e1 or e2.
TEST(Dot, DrawsEachPackageOnceWithItsEntriesAndAnEdgePerNesting) {
    Options dot;
    dot.dot = true;
    // The descriptions hold the characters that a Graphviz record label reserves: bar, braces and
    // angle brackets. Each must come out with a backslash in front, or the label would be split
    // into further fields. The rc after a good call is 0, so `expect rc = 1` fails.
    const RunResult r = run_text("package 1 'A|B {c}'; package 2;\n"
                                 "call INSERT_REF(2, 'URL', 'u', '<Home>', '', rc);\n"
                                 "call INSERT_PACKAGE(1, 2, rc);\ncall INSERT_PACKAGE(1, 2, rc);\n"
                                 "expect rc = 1;\n",
                                 dot);
    EXPECT_EQ(r.code, 1) << "the failed expectation still counts";
    // The whole output is compared. With the dot option nothing else may be printed, not even the
    // failed expectation, because the text has to be a graph that can be read as it is.
    EXPECT_EQ(r.out,
              "digraph packages {\n"
              "  rankdir=LR;\n"
              "  node [shape=record, fontname=\"Helvetica\", fontsize=10];\n"
              "  edge [arrowhead=vee];\n"
              "  p1 [label=\"<head> package 1\\nA\\|B \\{c\\}|<e1> 1. PACKAGE|<e2> 2. PACKAGE\"];\n"
              "  p2 [label=\"<head> package 2|<e1> 1. REF \\<Home\\>\"];\n"
              "  p1:e1 -> p2:head;\n"
              "  p1:e2 -> p2:head;\n"
              "}\n");
}

// The comparison is made on the raw text and not on a parsed document, because parsing would lose
// the order of the keys and the indentation, which are fixed here. Adding a key between the listed
// ones breaks the test. An empty fault list must still be written when the check is on.
TEST(Json, KeepsEveryEventInOrderWithAFixedKeyOrder) {
    const RunResult r =
        run_text("package 1;\ncall INSERT_MDDB(., 'L', 'M', '', '', rc);\nput rc;\nexpect rc = 0;\n",
                 Options{true, false, true});
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.out,
                HasSubstr("\"event\": \"call\",\n      \"script\": \"t.call\",\n      \"line\": 2,\n"
                          "      \"routine\": \"INSERT_MDDB\",\n      \"mode\": \"none\",\n"
                          "      \"arguments\": 6,\n      \"failed\": true,\n      \"rc\": " +
                          rc_text(status_missing_id) + ",\n      \"status\": \"" +
                          status_hex(status_missing_id) +
                          "\",\n      \"message_code\": " + message_code_text(status_missing_id) +
                          ",\n"
                          "      \"message\": \"ERROR: The package identifier is missing.\""));
    EXPECT_THAT(r.out, HasSubstr("\"event\": \"put\""));
    EXPECT_THAT(r.out, HasSubstr("\"ok\": false"));
    EXPECT_THAT(r.out, HasSubstr("\"check\": {\n    \"faults\": []\n  },\n  \"expectations\": 1,\n"
                                 "  \"failed_expectations\": 1\n}\n"));
}

// The command reads a script as its text and parses it again at each pass,
// so a long script costs its text and not a record per statement: every
// way a run goes (to the end, a failed expectation, an error the checks
// find on the last line, one only the run finds) comes out the same as
// from the statements parsed once.
class StreamedScripts : public ::testing::TestWithParam<std::string> {};

TEST_P(StreamedScripts, RunAsTheParsedOnes) {
    std::string text = GetParam();
    // "tour" is not a script but stands for the example file, which is read here. It is opened in
    // binary mode so that its line endings reach the runner unchanged.
    if (text == "tour") {
        std::ifstream in(std::string(TVX_EXAMPLES_DIR) + "/tour.call", std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // A file that could not be opened also yields an empty text. Without this stop, two empty
        // runs would agree and the case would pass having compared nothing.
        ASSERT_FALSE(text.empty());
    }
    // The two ways are compared both as text and as JSON, with the check on, so differences in the
    // closing findings show up too.
    for (const bool json : {false, true}) {
        const Options options{json, false, true};
        const RunResult parsed = run_text(text, options);
        const RunResult streamed = run_text(text, options, nullptr, true);
        EXPECT_EQ(streamed.code, parsed.code);
        EXPECT_EQ(streamed.out, parsed.out);
        EXPECT_EQ(streamed.err, parsed.err);
    }
}

// The last case starts with the UTF-8 byte order mark and ends its lines with a carriage return
// and line feed, both of which must be handled alike in the two ways. Its final line uses a
// variable that no call sets, an error found before the run. The hex escape ends at the p of
// `package`, since p is not a hex digit.
INSTANTIATE_TEST_SUITE_P(
    Runner, StreamedScripts,
    ::testing::Values("tour",
                      "package 1;\ncall INSERT_REF(1, 'URL', 'u', '', '', rc);\nexpect rc = 5;\n",
                      "package 1;\ncall INSERT_REF(1, 'URL', 'u', '', '', rc);\n"
                      "call INSERT_NOTHING(1);\n",
                      "package 1;\ncall INSERT_REF(1, 'URL', 'u', '', '', rc);\n"
                      "expect entry 1.1 path = 'x';\n",
                      "\xef\xbb\xbfpackage 1;\r\ncall INSERT_REF(1, 'URL', 'u', '', '', rc);\r\n"
                      "expect never_set = 0;\r\n"));

TEST(StreamedScripts, AMistakeIsFoundWhenTheScriptIsRead) {
    std::string text = "package 1;\nput;\n";
    // std::move by itself moves nothing; it lets read_script take the string. `put` without a
    // variable makes it throw before it does so, which is why `text` may still be read on the next
    // line. A read_script that took the text first would break the callers that quote the faulty
    // line.
    EXPECT_THROW(read_script("t.call", std::move(text)), ScriptError);
    EXPECT_EQ(text, "package 1;\nput;\n");  // left for the error's line
}

}  // namespace
}  // namespace tvx::run
