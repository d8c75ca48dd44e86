// The file-argument parse on its own: keyword, colon and name, and where the
// name lies in the text it was given.
#include "helper_fixture.h"

#include "support/file_args.h"

namespace tvx::test {
namespace {

// Gives parse_file_argument a text with its length and checks the form, name pointer and name
// length it fills in. An accepted name points into the caller's text, so that text has to outlive
// the result. A refused argument returns a status and leaves the result as it was, which the tests
// show by filling it beforehand. The length alone bounds the parse, with no terminator needed.
class FileArgumentTest : public HelperTest {};

TEST_F(FileArgumentTest, KeywordAndNameWithoutTheirBlanks) {
    struct Case {
        std::string text;
        int32_t form;
        std::string name;
        // Counted from the first character, leading blanks included: in the second case the blank,
        // FILENAME, a blank, the colon and a blank take 0 to 11, so the name starts at 12.
        size_t offset;  // where the name starts in the text
    };
    // The first colon ends the keyword and later ones belong to the name, so ":::" after FILENAME
    // leaves "::". A FILEREF name may have eight characters once its outer blanks are gone; a
    // FILENAME name of 300 passes. A name of blanks only is empty and is placed right behind the
    // colon.
    const std::vector<Case> cases = {
        {"FILENAME:/data/report.txt", file_form_name, "/data/report.txt", 9},
        {" FILENAME : /data/report.txt ", file_form_name, "/data/report.txt", 12},
        {"FILENAME:C:\\dir\\a.txt", file_form_name, "C:\\dir\\a.txt", 9},
        {"FILEREF:MYREF", file_form_ref, "MYREF", 8},
        {"FILEREF:ABCDEFGH", file_form_ref, "ABCDEFGH", 8},
        {"FILEREF:  ABCDEFGH   ", file_form_ref, "ABCDEFGH", 10},
        {"FILENAME:" + std::string(300, 'p'), file_form_name, std::string(300, 'p'), 9},
        {"FILENAME:a b", file_form_name, "a b", 9},
        {"FILENAME:", file_form_name, "", 9},
        {"FILEREF:   ", file_form_ref, "", 8},
        {"FILENAME:::", file_form_name, "::", 9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The length starts at -1, so an empty name passes only if the parse really writes its 0.
        file_argument out{0, nullptr, -1};
        ASSERT_EQ(parse_file_argument(c.text.data(), static_cast<int32_t>(c.text.size()), &out), 0u);
        EXPECT_EQ(out.form, c.form);
        EXPECT_EQ(out.name_length, static_cast<int32_t>(c.name.size()));
        EXPECT_EQ(std::string(out.name, static_cast<size_t>(out.name_length)), c.name);
        // The name is a stretch of the given text, not a copy.
        EXPECT_EQ(out.name, c.text.data() + c.offset);
    }
    // Since names are stretches of the text, parsing takes nothing from the control block's
    // allocator.
    EXPECT_EQ(cb_alloc().allocation_count(), 0u);
}

TEST_F(FileArgumentTest, RefusedArgumentsLeaveTheResultUntouched) {
    struct Case {
        std::string text;
        uint32_t status;
    };
    // Keywords must match in full and in upper case. Blanks inside a name count toward the limit
    // of eight: "A B C D E" is five letters and four blanks, nine in all.
    const std::vector<Case> cases = {
        {"report.txt", status_bad_file_argument},
        {":report.txt", status_bad_file_argument},
        {"   :report.txt", status_bad_file_argument},
        {"FILE:report.txt", status_bad_file_argument},
        {"FILENAMES:report.txt", status_bad_file_argument},
        {"filename:report.txt", status_bad_file_argument},
        {"FileRef:ABC", status_bad_file_argument},
        {"FILE NAME:report.txt", status_bad_file_argument},
        {"", status_bad_file_argument},
        {"        ", status_bad_file_argument},
        {"FILEREF:NINECHARS", status_fileref_too_long},
        {"FILEREF: A B C D E ", status_fileref_too_long},
        // The keyword is judged before the name's length.
        {"filename:ABCDEFGHI", status_bad_file_argument},
        {"fileref:ABCDEFGHI", status_bad_file_argument},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // 77 is neither form nor length of any case here, so a stray write by a refused parse
        // would show.
        file_argument out{77, nullptr, 77};
        EXPECT_EQ(parse_file_argument(c.text.data(), static_cast<int32_t>(c.text.size()), &out),
                  c.status);
        EXPECT_EQ(out.form, 77);
        EXPECT_EQ(out.name, nullptr);
        EXPECT_EQ(out.name_length, 77);
    }
}

TEST_F(FileArgumentTest, OnlyTheGivenLengthIsRead) {
    // A colon just beyond the length does not count; one within it does.
    const std::string text = "FILENAME:abc:def";
    file_argument out{0, nullptr, 0};
    // Eight characters take in FILENAME but not its colon. Twelve end just before the second
    // colon, leaving "abc" as the name.
    EXPECT_EQ(parse_file_argument(text.data(), 8, &out), status_bad_file_argument);
    ASSERT_EQ(parse_file_argument(text.data(), 12, &out), 0u);
    EXPECT_EQ(std::string(out.name, static_cast<size_t>(out.name_length)), "abc");
    // A null text is accepted as input when its length is 0 and is refused like an empty one.
    EXPECT_EQ(parse_file_argument(nullptr, 0, &out), status_bad_file_argument);
}

}  // namespace
}  // namespace tvx::test
