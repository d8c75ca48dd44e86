// INSERT_FILE through the loaded module: the file type, the file argument,
// PATH and DESTINATION_FILENAME, the texts, and every failure with what it
// leaves behind.
#include "module_fixture.h"

namespace tvx::test {
namespace {

using ::testing::IsEmpty;

// Left as it stands, this is a call that succeeds once package 1 exists. A test therefore changes
// only the fields it is about, and a refusal can be put down to that change.
struct FileCall {
    Arg id = Arg::num(1);
    std::string file = "FILENAME:/data/report.txt";
    std::string type = "TEXT";
    std::string mime_type = "";
    std::string description = "";
    std::string name_value = "";
    // Empty means the call ends at rc and has seven arguments. Otherwise the list is the eighth
    // argument and its values follow from the ninth.
    std::vector<Arg> rest;  // the property list and its values
};

// Short name for the helper that takes a property list and its values and gives a FileCall with
// the other fields at their defaults.
constexpr auto props = &with_properties<FileCall>;

// Puts the fields in the routine's argument order. The widths matter as well as the values: the
// file argument is made six wider than its text, so even a long name is not cut. The default of 25
// characters gets a width of 31. The other texts have fixed widths, so a longer test value would
// need a wider argument here.
std::vector<Arg> args_of(const FileCall &c) {
    std::vector<Arg> args = {c.id,
                             Arg::chars(c.file, static_cast<int>(c.file.size()) + 6),
                             Arg::chars(c.type, 10),
                             Arg::chars(c.mime_type, 40),
                             Arg::chars(c.description, 80),
                             Arg::chars(c.name_value, 80),
                             Arg::rc()};
    // The property arguments must come behind rc, which stays the seventh argument with or without
    // them.
    args.insert(args.end(), c.rest.begin(), c.rest.end());
    return args;
}

class FileTest : public InsertTest<file_entry> {
protected:
    CallResult insert(const FileCall &c, uint8_t mode = 0) {
        return call("INSERT_FILE", args_of(c), mode);
    }
};

// The second insert fills every optional field, and the checks cover both the content and the
// exact block sizes. A change to the entry's layout or to how a text is stored shows up here
// first.
TEST_F(FileTest, AFullCallRecordsEveryFieldBehindTheLastEntry) {
    package *pkg = host.add_package(1);
    // A plain entry goes in first, so that the full one has something to be appended to. It is
    // later expected at index 0, still a text file.
    ASSERT_EQ(insert(FileCall{}).rc, 0.0);
    FileCall c = props("PATH,DESTINATION_FILENAME", {"/srv/out", "report final.txt"});
    c.file = "FILEREF:MYREF";
    c.type = "BINARY";
    c.mime_type = "application/pdf";
    c.description = "first line\r\nsecond line";
    c.name_value = "a=1\nb=2";
    CallResult r = insert(c);
    ASSERT_EQ(r.rc, 0.0);
    // A successful call leaves no message record on the task.
    EXPECT_EQ(message_of(host.main_task()), nullptr);

    auto entries = host::entries_of(pkg);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(host::as<file_entry>(entries[0]).header.entry_type, entry_text_file);
    const file_entry &e = host::as<file_entry>(entries[1]);
    EXPECT_EQ(cb_alloc().size_of(&e), 160u);
    EXPECT_EQ(e.header.next, nullptr);
    EXPECT_EQ(e.header.entry_type, entry_binary_file);
    EXPECT_EQ(e.header.header_constant, entry_header_constant);
    EXPECT_EQ(e.header.owner, pkg);
    EXPECT_EQ(e.form, file_form_ref);
    EXPECT_EQ(text(e.name, e.name_len), "MYREF");
    // The name is stored by length alone: five bytes for MYREF, with no zero byte at the end. The
    // MIME type below is kept the same way, in 15 bytes.
    EXPECT_EQ(cb_alloc().size_of(e.name), 5u);
    EXPECT_EQ(text(e.header.mime_type, e.header.mime_type_len), "application/pdf");
    EXPECT_EQ(cb_alloc().size_of(e.header.mime_type), 15u);
    // The carriage return and line feed together become one blank, not two. In the name-value text
    // a lone line feed also becomes one blank.
    EXPECT_EQ(text(e.header.description, e.header.description_len), "first line second line");
    EXPECT_EQ(text(e.header.name_value, e.header.name_value_len), "a=1 b=2");
    ASSERT_NE(e.path, nullptr);
    EXPECT_EQ(text(e.path, e.path_len), "/srv/out");
    // Unlike the name, the path and the destination carry a closing zero byte that the length does
    // not count. The eight characters of /srv/out take nine bytes, and the sixteen of the
    // destination take seventeen.
    EXPECT_EQ(e.path[e.path_len], 0);
    EXPECT_EQ(cb_alloc().size_of(e.path), 9u);
    ASSERT_NE(e.destination_filename, nullptr);
    EXPECT_EQ(text(e.destination_filename, e.destination_filename_len), "report final.txt");
    EXPECT_EQ(e.destination_filename[e.destination_filename_len], 0);
    EXPECT_EQ(cb_alloc().size_of(e.destination_filename), 17u);
    // What the routine does not set stays zero.
    EXPECT_EQ(e.spare_text, nullptr);
    EXPECT_EQ(e.spare_len, 0);
    // These 28 bytes stay zero even though this entry has the reference form, because MYREF is
    // kept in the name field.
    EXPECT_THAT(std::vector<uint8_t>(e.file_reference, e.file_reference + 28), ::testing::Each(0));
    EXPECT_EQ(e.header.terminated_text, nullptr);
    EXPECT_EQ(e.header.extra_block, nullptr);
    EXPECT_EQ(e.header.properties, nullptr);
    EXPECT_THAT(std::vector<uint8_t>(e.header.reserved_56, e.header.reserved_56 + 40),
                ::testing::Each(0));
}

// Trailing blanks are padding and do not count, but a leading blank, another case, a shortened
// word or an extra letter is refused. The padded TEXT in the table is ten characters long and so
// fills the argument exactly.
TEST_F(FileTest, FileTypeIsTextOrBinaryExactly) {
    struct Case {
        std::string type;
        uint32_t status;  // 0: accepted
        int32_t entry_type;
    };
    const std::vector<Case> cases = {
        {"TEXT", 0, entry_text_file},        {"TEXT      ", 0, entry_text_file},
        {"BINARY", 0, entry_binary_file},    {" TEXT", status_bad_file_type, 0},
        {"text", status_bad_file_type, 0},   {"TEXTS", status_bad_file_type, 0},
        {"", status_bad_file_type, 0},       {"BIN", status_bad_file_type, 0},
        {"Binary", status_bad_file_type, 0},
    };
    package *pkg = host.add_package(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        // Accepted cases leave their entries in the package, so a refused one is compared with the
        // count just before it and not with zero.
        size_t before = host::entries_of(pkg).size();
        FileCall call;
        call.type = c.type;
        CallResult r = insert(call);
        if (c.status == 0) {
            ASSERT_EQ(r.rc, 0.0);
            EXPECT_EQ(last_entry().header.entry_type, c.entry_type);
        } else {
            EXPECT_EQ(r.rc, rc_of(c.status));
            EXPECT_EQ(host::entries_of(pkg).size(), before);
        }
    }
}

// Only the first colon separates, so C:\dir\a.txt keeps its own. Blanks around the keyword and
// around the name are dropped. NINECHARS is accepted here because the eight-byte limit holds for
// file references, not for file names; the failure table below has the same name refused after
// FILEREF.
TEST_F(FileTest, FileArgumentGivesFormAndNameAfterTheFirstColon) {
    struct Case {
        std::string file;
        int32_t form;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"FILENAME:/data/report.txt", file_form_name, "/data/report.txt"},
        {" FILENAME : /data/report.txt ", file_form_name, "/data/report.txt"},
        {"FILENAME:C:\\dir\\a.txt", file_form_name, "C:\\dir\\a.txt"},
        {"FILEREF:MYREF", file_form_ref, "MYREF"},
        {"FILENAME:NINECHARS", file_form_name, "NINECHARS"},
        {"FILENAME:" + std::string(500, 'n'), file_form_name, std::string(500, 'n')},
    };
    host.add_package(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        FileCall call;
        call.file = c.file;
        ASSERT_EQ(insert(call).rc, 0.0);
        const file_entry &e = last_entry();
        EXPECT_EQ(e.form, c.form);
        EXPECT_EQ(text(e.name, e.name_len), c.name);
        // The block fits the trimmed name, so blanks around it in the argument take no space.
        EXPECT_EQ(cb_alloc().size_of(e.name), c.name.size());
    }
}

// Nothing after the colon is not an error: the entry is made with a null name and length 0. A
// reader of entries must therefore allow for a null name.
TEST_F(FileTest, AnEmptyFileNameHasNoBlock) {
    host.add_package(1);
    size_t live = cb_alloc().live_count();
    FileCall call;
    call.file = "FILENAME:";
    ASSERT_EQ(insert(call).rc, 0.0);
    const file_entry &e = last_entry();
    EXPECT_EQ(e.form, file_form_name);
    EXPECT_EQ(e.name, nullptr);
    EXPECT_EQ(e.name_len, 0);
    EXPECT_EQ(cb_alloc().live_count(), live + 1);  // the entry alone
}

// Names in the list take their values by position, the first name the first value. Blanks may
// stand before a name, values beyond the list are ignored, and a repeated name takes its last
// value, even a blank one.
TEST_F(FileTest, PropertiesSetPathAndDestination) {
    struct Case {
        const char *what;
        FileCall call;
        // No value means that the field must stay null. An empty string means that the property
        // was given blank, which still makes a block holding just the zero byte.
        std::optional<std::string> path;
        std::optional<std::string> destination;
    };
    FileCall seven;
    FileCall blank_list = props("", {"/ignored", "ignored.txt"});
    const std::vector<Case> cases = {
        {"seven arguments read no list", seven, std::nullopt, std::nullopt},
        {"a blank list ignores its values", blank_list, std::nullopt, std::nullopt},
        {"both", props("PATH,DESTINATION_FILENAME", {"/p", "d.txt"}), "/p", "d.txt"},
        {"a blank after the comma", props("PATH, DESTINATION_FILENAME", {"/p", "d.txt"}), "/p", "d.txt"},
        {"blanks before the first name", props("  DESTINATION_FILENAME", {"d.txt"}), std::nullopt,
         "d.txt"},
        {"a comma at the end", props("PATH,", {"/p"}), "/p", std::nullopt},
        {"a value beyond the list is ignored", props("PATH", {"/p", "extra"}), "/p", std::nullopt},
        {"a blank path keeps a one-byte block", props("PATH", {""}), "", std::nullopt},
        {"a blank destination keeps a one-byte block", props("DESTINATION_FILENAME", {""}), std::nullopt,
         ""},
        {"the second path wins", props("PATH,PATH", {"/first/longer", "/2nd"}), "/2nd", std::nullopt},
        {"a blank second path still replaces",
         props("DESTINATION_FILENAME,DESTINATION_FILENAME", {"a.txt", ""}), std::nullopt, ""},
        {"values keep leading blanks", props("PATH", {"  /lead"}), "  /lead", std::nullopt},
    };
    host.add_package(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        size_t live = cb_alloc().live_count();
        ASSERT_EQ(insert(c.call).rc, 0.0);
        const file_entry &e = last_entry();
        // Each property that is set adds one block to these two. For PATH,PATH the total is three
        // and not four, so the first value has to be released when the second replaces it.
        size_t blocks = 2;  // the entry and its name
        for (auto [given, block, length] :
             {std::tuple{c.path, e.path, e.path_len},
              std::tuple{c.destination, e.destination_filename, e.destination_filename_len}}) {
            if (!given) {
                EXPECT_EQ(block, nullptr);
                EXPECT_EQ(length, 0);
                continue;
            }
            ++blocks;
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(text(block, length), *given);
            EXPECT_EQ(block[length], 0);
            // The size follows the value that won: /2nd takes five bytes, although the longer
            // /first/longer was given before it.
            EXPECT_EQ(cb_alloc().size_of(block), given->size() + 1);
        }
        // A replaced value leaves no block behind.
        EXPECT_EQ(cb_alloc().live_count(), live + blocks);
    }
}

TEST_F(FileTest, BlankTextsAndMimeTypeHaveNoBlock) {
    host.add_package(1);
    size_t live = cb_alloc().live_count();
    FileCall c;
    // The line feed turns into a blank and the rest is trimmed away, so this text counts as empty
    // and gets no block, as the untouched fields do.
    c.description = "  \n  ";
    ASSERT_EQ(insert(c).rc, 0.0);
    const file_entry &e = last_entry();
    EXPECT_EQ(e.header.mime_type, nullptr);
    EXPECT_EQ(e.header.mime_type_len, 0);
    EXPECT_EQ(e.header.description, nullptr);
    EXPECT_EQ(e.header.description_len, 0);
    EXPECT_EQ(e.header.name_value, nullptr);
    EXPECT_EQ(e.header.name_value_len, 0);
    EXPECT_EQ(cb_alloc().live_count(), live + 2);
}

// Covers each argument check and the property scan. Some list cases fail only at the second name,
// after a first one with a good value, so the refusal must leave no block for that value either.
TEST_F(FileTest, FailuresReleaseTheEntryAndLeaveThePackageUnchanged) {
    struct Case {
        const char *what;
        FileCall call;
        uint32_t status;
    };
    // Changes the file argument alone, so that the status can only come from it.
    auto file = [](std::string f) {
        FileCall c;
        c.file = std::move(f);
        return c;
    };
    FileCall missing;
    missing.id = Arg::missing();
    FileCall unknown_package;
    unknown_package.id = Arg::num(2);
    // Seven arguments, the list and two values make ten, the most a call can have, so the third
    // name can never find a value.
    FileCall three_names = props("PATH,PATH,PATH", {"/a", "/b"});
    // The list nonsense has an unknown name and no value, and the missing value is what gets
    // reported. A blank is refused before a comma, though the property test above accepts one
    // after it.
    const std::vector<Case> cases = {
        {"missing identifier", missing, status_missing_id},
        {"no package with the identifier", unknown_package, status_not_found},
        {"no colon", file("report.txt"), status_bad_file_argument},
        {"empty keyword", file(":report.txt"), status_bad_file_argument},
        {"other keyword", file("FILE:report.txt"), status_bad_file_argument},
        {"lower-case keyword", file("filename:report.txt"), status_bad_file_argument},
        {"blank file argument", file(""), status_bad_file_argument},
        {"file reference of nine bytes", file("FILEREF:NINECHARS"), status_fileref_too_long},
        {"a list with no value at all", props("nonsense", {}), status_property_without_value},
        {"second name without a value", props("PATH,DESTINATION_FILENAME", {"/p"}),
         status_property_without_value},
        {"third name: a call has at most ten arguments", three_names, status_property_without_value},
        {"blank before a comma", props("PATH ,DESTINATION_FILENAME", {"/p", "d"}), status_bad_property},
        {"lower-case name", props("path", {"/p"}), status_bad_property},
        {"unknown name after a good one", props("PATH,PATHS", {"/p", "/q"}), status_bad_property},
        {"empty first name", props(",PATH", {"/p", "/q"}), status_bad_property},
    };
    package *pkg = host.add_package(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Taken again for each case, so that one case's blocks cannot hide or cause a difference
        // in the next.
        size_t live = cb_alloc().live_count();
        expect_refused(insert(c.call), c.status, pkg, live);
    }
    EXPECT_THAT(host.check(), IsEmpty());
}

// Pins the order of the checks: identifier, file type, file argument, length of the reference,
// property list. Each case repairs the faults of the earlier steps and keeps at least one later
// fault, so moving a check changes the status that is expected.
TEST_F(FileTest, TheFirstOfTwoFaultsInCheckOrderWins) {
    struct Case {
        const char *what;
        FileCall call;
        uint32_t status;
    };
    // The list is wrong in several ways at once: lower case, a blank before the comma and a second
    // name without a value. It must stay unreported while an earlier argument is wrong.
    FileCall everything = props("path ,x", {"/p"});
    everything.type = "text";
    everything.file = "report.txt";
    FileCall missing = everything;
    missing.id = Arg::missing();
    FileCall type_and_file = everything;
    type_and_file.rest.clear();
    FileCall file_and_list = everything;
    file_and_list.type = "TEXT";
    FileCall long_ref_and_list = file_and_list;
    long_ref_and_list.file = "FILEREF:NINECHARS";
    const std::vector<Case> cases = {
        {"the identifier before everything", missing, status_missing_id},
        {"the file type before the file argument", type_and_file, status_bad_file_type},
        {"the file argument before the list", file_and_list, status_bad_file_argument},
        {"the reference's length before the list", long_ref_and_list, status_fileref_too_long},
    };
    package *pkg = host.add_package(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(insert(c.call).rc, rc_of(c.status));
    }
    EXPECT_EQ(pkg->first_entry, nullptr);
}

// The status is the same one that an unknown package gives, so a caller cannot tell the two apart
// by rc.
TEST_F(FileTest, WithoutTheControlBlockNothingIsTouched) {
    host.remove_control_block();
    CallResult r = insert(props("PATH", {"/p"}));
    EXPECT_EQ(r.rc, rc_of(status_not_found));
}

TEST_F(FileTest, ModeXTranscodesEveryArgumentAndKeepsTheFileNameApart) {
    // Turning everything to upper case makes transcoding visible in each stored field. It also
    // shows that transcoding comes before the checks, since the lower-case keyword, type and
    // property names would otherwise be refused.
    host.control_block().transcoder.mode = host::TranscodeMode::upper_case;
    host.add_package(1);
    // Long values make the scratch buffer grow, and so move, after the file
    // argument has been transcoded into it.
    const std::string path(300, 'p');
    // Longer than the path, so that a buffer with just enough room for the path has to grow again.
    const std::string destination(700, 'd');
    FileCall c = props("path,destination_filename", {path, destination});
    c.file = "filename: /data/report.txt ";
    c.type = "binary";
    c.mime_type = "text/plain";
    c.description = "a\nb";
    c.name_value = "k=v";
    ASSERT_EQ(insert(c, 'x').rc, 0.0);
    const file_entry &e = last_entry();
    EXPECT_EQ(e.header.entry_type, entry_binary_file);
    EXPECT_EQ(e.form, file_form_name);
    // The name is taken from the file argument before the long values are transcoded. A pointer
    // kept into the scratch buffer would no longer be good once the buffer has moved.
    EXPECT_EQ(text(e.name, e.name_len), "/DATA/REPORT.TXT");
    EXPECT_EQ(cb_alloc().size_of(e.name), 16u);
    EXPECT_EQ(text(e.path, e.path_len), std::string(300, 'P'));
    EXPECT_EQ(text(e.destination_filename, e.destination_filename_len), std::string(700, 'D'));
    EXPECT_EQ(text(e.header.mime_type, e.header.mime_type_len), "TEXT/PLAIN");
    EXPECT_EQ(text(e.header.description, e.header.description_len), "A B");
    EXPECT_EQ(text(e.header.name_value, e.header.name_value_len), "K=V");
    // Without mode x the same lower-case arguments are refused.
    EXPECT_EQ(insert(c).rc, rc_of(status_bad_file_type));
}

// The scan needs its own copy of the list, because transcoding a value for one name reuses the
// scratch buffer while later names are still to be read.
TEST_F(FileTest, ATranscodedListIsCopiedForTheScanAndReleased) {
    host.control_block().transcoder.mode = host::TranscodeMode::always_rewrite;
    host.add_package(1);
    host.clear_allocator_events();
    // With PATH last, the right path in the entry shows that the list was still whole after the
    // first value had been handled.
    const std::string list = "DESTINATION_FILENAME,PATH";
    ASSERT_EQ(insert(props(list, {"d.txt", "/p"}), 'x').rc, 0.0);
    EXPECT_EQ(text(last_entry().path, last_entry().path_len), "/p");
    int allocated = 0, released = 0;
    for (const auto &ev : host.allocator_events()) {
        // The copy is recognised by its size of 25 bytes and flag 0. The default file argument
        // also has 25 characters, so a copy of it with that flag would be counted here too.
        if (ev.size != list.size() || ev.flag != 0) continue;
        if (ev.op == host::AllocatorEvent::Op::allocate) ++allocated;
        if (ev.op == host::AllocatorEvent::Op::release) ++released;
    }
    // One copy serves the whole scan, not one for each name.
    EXPECT_EQ(allocated, 1);
    EXPECT_EQ(released, 1);
}

}  // namespace
}  // namespace tvx::test
