// The call-script parser: what each construct parses to, and where each
// mistake is reported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "tools/script.h"

namespace tvx::run {
namespace {

using ::testing::HasSubstr;

// Each argument has a different form, so the checks pick the member that tells the most about it:
// number for numerals, text and width for quoted texts, kind for the missing value and the
// variable.
TEST(ScriptParser, CallArgumentsKeepTheirKindsWidthsAndEscapes) {
    const Script s = parse_script(
        "t.call", "CALL insert_mddb(1, -2.5, 0x80149806, ., 'a\\nb\\x41', \"it's\":6, rc);");
    // An ASSERT, because indexing statements[0] of an empty vector is undefined and could take the
    // whole test program down.
    ASSERT_EQ(s.statements.size(), 1u);
    const Statement &c = s.statements[0];
    EXPECT_EQ(c.kind, Statement::Kind::call);
    // The keyword is recognised in capitals, but the routine name stays as written and is not
    // raised to INSERT_MDDB.
    EXPECT_EQ(c.routine, "insert_mddb");
    ASSERT_EQ(c.args.size(), 7u);
    EXPECT_EQ(c.args[0].number, 1);
    EXPECT_EQ(c.args[1].number, -2.5);
    // A hexadecimal number is the status word read as signed, as rc holds it.
    EXPECT_EQ(c.args[2].number, -2146134010.0);
    EXPECT_EQ(c.args[3].kind, Value::Kind::missing);
    // Four bytes: a, the line feed from \n, b, and the A that \x41 stands for.
    EXPECT_EQ(c.args[4].text, std::string("a\nbA"));
    // Without ':' after the text the width is -1, which sets it apart from a written one such as
    // the 6 below.
    EXPECT_EQ(c.args[4].width, -1);
    EXPECT_EQ(c.args[5].text, "it's");
    EXPECT_EQ(c.args[5].width, 6);
    EXPECT_EQ(c.args[6].kind, Value::Kind::variable);
    EXPECT_EQ(c.args[6].text, "rc");
    // Columns count from 1 over the script as typed, escapes unexpanded: 'a\nb\x41' takes columns
    // 42 to 51, "it's":6 takes 54 to 61, and rc starts at 64.
    EXPECT_EQ(c.args[6].at.column, 64);
}

// A statement ends at its ';', not at the end of a line, so one line can hold several and the call
// here spreads over three.
TEST(ScriptParser, StatementsRunOverLinesAroundComments) {
    const Script s =
        parse_script("t.call", "# first\n"
                               "package 3 \"Report\" 'k=v';  /* a\n"
                               "   comment */ call INSERT_REF(3,\n"
                               "  'URL', # trailing\n"
                               "  'x', '', '', rc);\n"
                               "mode x; mode 8; mode none;\n"
                               "set line_break ';'; set transcode_mode x; set transcoder upper_case;\n"
                               "put rc; expect rc = .; expect rc = -3; show; show 3;\n"
                               "fail allocation 2; fail allocations from 4;\n");
    ASSERT_EQ(s.statements.size(), 15u);
    const Statement &p = s.statements[0];
    EXPECT_EQ(p.id, 3);
    EXPECT_EQ(p.description, "Report");
    EXPECT_EQ(p.name_value, "k=v");
    const Statement &c = s.statements[1];
    EXPECT_EQ(c.at.line, 3);
    // The arguments are 3, 'URL', 'x', two empty texts and rc. An empty text still counts as an
    // argument.
    EXPECT_EQ(c.args.size(), 6u);
    EXPECT_EQ(s.statements[2].mode, 'x');
    EXPECT_EQ(s.statements[3].mode, '8');
    // The word none is stored as zero, not as a letter.
    EXPECT_EQ(s.statements[4].mode, 0);
    // Inside quotes ';' is plain text. Taken as the end of the statement, it would leave
    // line_break without a value.
    EXPECT_EQ(s.statements[5].word, ";");
    EXPECT_EQ(s.statements[6].word, "x");
    EXPECT_EQ(s.statements[7].word, "upper_case");
    EXPECT_EQ(s.statements[9].expected.kind, Value::Kind::missing);
    EXPECT_EQ(s.statements[10].expected.number, -3);
    // A bare show leaves the identifier unset instead of using 0, which could be read as a
    // package's number.
    EXPECT_FALSE(s.statements[11].show_id.has_value());
    EXPECT_EQ(s.statements[12].show_id, 3);
    EXPECT_EQ(s.statements[13].allocation, 2);
    EXPECT_FALSE(s.statements[13].keep_failing);
    // The form "allocations from N" sets the flag; "allocation N" above leaves it clear.
    EXPECT_TRUE(s.statements[14].keep_failing);
}

// One row of the error table: a script with one mistake, the position it must be reported at (line
// and column both from 1), and a fragment of the message.
struct BadScript {
    const char *text;
    int line;
    int column;
    const char *message;
};

// The fixture adds nothing of its own; it gives the table a suite name and GetParam its type.
class ScriptErrors : public ::testing::TestWithParam<BadScript> {};

TEST_P(ScriptErrors, AreReportedWhereTheMistakeIs) {
    const BadScript &b = GetParam();
    try {
        parse_script("bad.call", b.text);
        // Reached when the parser accepts the text. Without it such a row would pass with nothing
        // checked.
        FAIL() << "parsed: " << b.text;
    } catch (const ScriptError &e) {
        EXPECT_EQ(e.at().line, b.line) << e.what();
        EXPECT_EQ(e.at().column, b.column) << e.what();
        EXPECT_THAT(e.what(), HasSubstr(b.message));
    }
}

// The column is that of the offending part, not of the statement. In call X('abcd':2); the text
// fills columns 8 to 13 and the ':' is 14, so the width 2 is reported at 15. A missing ';' is
// placed right after the last word: package 1 'Report' is 18 columns long, hence 19, although the
// next word comes two lines later. In 'it''s mine the text opens at 11 and closes at 14, and the
// quote at 15 opens the one left unclosed. A byte order mark takes up no column.
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptErrors,
    ::testing::Values(
        BadScript{"call INSERT_MDDB(1, 'a', rc)", 1, 29, "expected ';' after the call"},
        BadScript{"call INSERT_MDDB(1 'a');", 1, 20, "expected ',' or ')' after argument 1"},
        BadScript{"package 1;\ncall X(1, 'abc\n", 2, 11, "not closed on its line"},
        BadScript{"call X('a\\q');", 1, 10, "unknown escape \\q"},
        BadScript{"call X('a\\x4');", 1, 10, "two hexadecimal digits"},
        BadScript{"call X('abcd':2);", 1, 15, "less than the text's 4 bytes"},
        BadScript{"call X(12abc);", 1, 10, "cannot run into"},
        BadScript{"call X(0x123456789);", 1, 8, "1 to 8 digits"},
        BadScript{"packge 1;", 1, 1, "unknown statement 'packge'"},
        BadScript{"package 1.5;", 1, 9, "whole number"},
        BadScript{"mode y;", 1, 6, "expected x, 8 or none"},
        BadScript{"set line_break 'ab';", 1, 16, "one byte"},
        BadScript{"set colour x;", 1, 5, "unknown setting 'colour'"},
        BadScript{"expect rc = 'a';", 1, 13, "a number, a status name or '.'"},
        BadScript{"fail allocation 0;", 1, 17, "counted from 1"},
        BadScript{"call X(1);\n/* never closed", 2, 1, "comment is never closed"},
        BadScript{"call X(1, @);", 1, 11, "'@' cannot start anything here"},
        // The ';' is due where the statement ends, not where the next one starts.
        BadScript{"package 1 'Report'\n\ncall X(1);", 1, 19,
                  "expected ';' after the package (before 'call')"},
        BadScript{"call X(1)  # no end\nput rc;", 1, 10, "expected ';' after the call"},
        // A quote meant inside a text closes it: the error points at that quote.
        BadScript{"call X(1, 'CUBE, 'A description', rc);", 1, 18,
                  "found 'A'; the text before it may have closed too early: text closed "
                  "here; write ' inside a text as \\'"},
        BadScript{"call X(1, 'it's mine', rc);", 1, 14, "text closed here"},
        BadScript{"package 1 'a' 'b' 'c';", 1, 17, "text closed here"},
        BadScript{"\xef\xbb\xbfpackge 1;", 1, 1, "unknown statement 'packge'"},
        // A doubled quote ends the text early and leaves the rest unclosed.
        BadScript{"call X(1, 'it''s mine, rc);", 1, 15,
                  "not closed on its line (write a line break as \\n); a text before it on "
                  "this line may have closed too early at column 14"},
        BadScript{"expect entry 1.2.3 kind = 1;", 1, 17, "expected a field name"},
        BadScript{"expect entry 2147483648.1 kind = 1;", 1, 14, "from -2147483648 to 2147483647"},
        BadScript{"expect entry 99999999999999999999.1 kind = 1;", 1, 14, "from -2147483648"},
        BadScript{"expect entry 1.99999999999 kind = 1;", 1, 14, "at most 2147483647"},
        BadScript{"expect entry -.1 kind = 1;", 1, 14, "PACKAGE.NUMBER"}));

// A name or number a megabyte long is cut in the message, and a long line
// is shown as a window around the column.
TEST(ScriptErrorRender, KeepsLongWordsAndLinesToALinesWidth) {
    // Large enough that a message or a rendering which copied the whole word would be obvious in
    // the sizes checked below.
    const std::string word(1000000, 'w');
    try {
        parse_script("bad.call", word + " 1;\n");
        FAIL();
    } catch (const ScriptError &e) {
        // The word is cut to its first 40 bytes, and its full length is given instead of the rest.
        EXPECT_THAT(e.what(),
                    HasSubstr("unknown statement '" + std::string(40, 'w') + "... (1000000 bytes)'"));
        EXPECT_LT(e.render(split_lines(word + " 1;\n")).size(), 400u);
    }
    // "call X(" takes 7 columns, the name 8 to 207 and the space 208, so the 2 that should have
    // been ',' or ')' stands at 209.
    const std::string line = "call X(" + std::string(200, 'a') + " 2);";
    try {
        parse_script("bad.call", line);
        FAIL();
    } catch (const ScriptError &e) {
        EXPECT_EQ(e.at().column, 209);
        // The window starts 40 bytes before the column: 39 of the a's and the space. The caret
        // line makes up for the four-space indent and the three dots with 7 spaces, then adds
        // those 40, which puts the caret under the 2.
        EXPECT_EQ(e.render({line}),
                  "bad.call:1:209: expected ',' or ')' after argument 1, found the number 2\n"
                  "    ..." +
                      std::string(39, 'a') +
                      " 2);\n"
                      "       " +
                      std::string(40, ' ') + "^\n");
    }
}

TEST(ScriptErrors, ARawZeroByteIsNamed) {
    try {
        // The explicit length 13 carries the zero byte into the string; built from the literal
        // alone, it would end after "call X(1, ".
        parse_script("bad.call", std::string("call X(1, \0);", 13));
        FAIL();
    } catch (const ScriptError &e) {
        EXPECT_STREQ(e.what(), "byte 0x00 cannot start anything here");
        EXPECT_EQ(e.at().column, 11);
        // The zero byte is drawn as a single '?', so the caret, after 4 + 10 spaces, still lands
        // on column 11.
        EXPECT_EQ(
            e.render({std::string("call X(1, \0);", 13)}),
            "bad.call:1:11: byte 0x00 cannot start anything here\n    call X(1, ?);\n              ^\n");
    }
}

TEST(ScriptFieldPaths, APositionBetweenNamesReadsAsWritten) {
    // Here 1.7 is package 1, entry 7, and .12. is a position between two names; neither may be
    // read as a decimal number.
    const Script s = parse_script("t.call", "expect entry 1.7 main_files.12.url = 'index.htm';\n"
                                            "expect entry 10.2 main_files.1 .name = 'a';\n");
    ASSERT_EQ(s.statements.size(), 2u);
    EXPECT_EQ(s.statements[0].package_id, 1);
    EXPECT_EQ(s.statements[0].entry_number, 7);
    EXPECT_EQ(s.statements[0].field, (std::vector<std::string>{"main_files", "12", "url"}));
    EXPECT_EQ(s.statements[1].package_id, 10);
    // The space before .name does not end the path, and the position is kept as the text "1".
    EXPECT_EQ(s.statements[1].field, (std::vector<std::string>{"main_files", "1", "name"}));
}

// A package identifier is any 32-bit integer, in an entry's name as well.
TEST(ScriptFieldPaths, AnEntryOfAPackageWithANegativeIdentifier) {
    const Script s = parse_script("t.call", "expect entry -2147483648.1 kind = 1;\n"
                                            "expect entry -7.2147483647 kind = 1;\n");
    ASSERT_EQ(s.statements.size(), 2u);
    // The lowest identifier has no positive counterpart in 32 bits, so reading the digits as an
    // int and then negating would overflow.
    EXPECT_EQ(s.statements[0].package_id, INT32_MIN);
    EXPECT_EQ(s.statements[0].entry_number, 1);
    EXPECT_EQ(s.statements[1].package_id, -7);
    // The largest entry number accepted. The digits after the dot must be read as an integer,
    // since as a fraction -7.2147483647 would lose both parts.
    EXPECT_EQ(s.statements[1].entry_number, 2147483647);
}

TEST(ScriptByteOrderMark, IsSkipped) {
    const Script s = parse_script("bom.call", "\xef\xbb\xbfpackage 1;\r\nshow;\r\n");
    ASSERT_EQ(s.statements.size(), 2u);
    // The stored line has lost both the byte order mark in front and the carriage return at its
    // end.
    EXPECT_EQ(s.lines[0], "package 1;");
    EXPECT_EQ(s.statements[0].at.column, 1);
}

TEST(ScriptErrorRender, PutsTheCaretUnderTheColumnKeepingTabs) {
    try {
        parse_script("bad.call", "package 1;\n\tcall INSERT_MDDB(1 2);\n");
        FAIL();
    } catch (const ScriptError &e) {
        // The throw left no parsed Script to take lines from, so they are split from the same
        // text. Rendering needs just the lines; the other members stay empty.
        const Script lines_only{
            "bad.call", split_lines("package 1;\n\tcall INSERT_MDDB(1 2);\n"), {}, {}};
        // A tab counts as one column: the tab is 1, call starts at 2, and the 2 is at 21. The
        // caret line repeats the tab and then adds 19 spaces, so the two lines stay aligned
        // whatever the terminal's tab width.
        EXPECT_EQ(e.render(lines_only.lines),
                  "bad.call:2:21: expected ',' or ')' after argument 1, found the number 2\n"
                  "    \tcall INSERT_MDDB(1 2);\n"
                  "    \t                   ^\n");
    }
}

TEST(NumberFormat, PrintsAsTheHostDoes) {
    // The seven-digit and ten-digit values would turn into exponent form under a six-digit format
    // such as plain %g, and NaN prints as the missing value's dot.
    const std::pair<double, const char *> cases[] = {
        {0, "0"},     {-2146134010, "-2146134010"}, {6590006, "6590006"}, {2.5, "2.5"},
        {0.1, "0.1"}, {std::nan(""), "."}};
    for (const auto &[v, text] : cases) EXPECT_EQ(format_number(v), text);
}

TEST(QuoteText, EscapesWhatCannotBeTypedPlainly) {
    // Thirteen bytes go in. The quote, the backslash, line feed, carriage return and tab get short
    // escapes; 0x01 and 0xe9 get \x with two digits, the form the parser reads back.
    EXPECT_EQ(quote_text(std::string("a'b\\c\nd\re\tf\x01\xe9", 13)),
              "'a\\'b\\\\c\\nd\\re\\tf\\x01\\xe9'");
}

}  // namespace
}  // namespace tvx::run
