// INSERT_VIEWER through the loaded module: the viewer file, ENCODING and
// VIEWER_TYPE with their case-blind names, the texts, and every failure
// with what it leaves behind.
#include "module_fixture.h"
#include "tavelnix/entry_codes.h"

namespace tvx::test {
namespace {

using ::testing::IsEmpty;

// With the defaults a call succeeds once package 1 exists, and an empty rest makes it a call of
// exactly six arguments, without a property list.
struct ViewerCall {
    Arg id = Arg::num(1);
    std::string file = "FILENAME:/data/view.html";
    std::string mime_type = "";
    std::string description = "";
    std::string name_value = "";
    std::vector<Arg> rest;  // the property list and its values
};

// Default arguments do not work through a function pointer, so a call has to give both the list
// and its values, if need be as {}.
constexpr auto props = &with_properties<ViewerCall>;

std::vector<Arg> args_of(const ViewerCall &c) {
    // The file argument is six bytes wider than its text, so there is padding to trim in every
    // case and even an empty text gives an argument with a width.
    std::vector<Arg> args = {c.id,
                             Arg::chars(c.file, static_cast<int>(c.file.size()) + 6),
                             Arg::chars(c.mime_type, 40),
                             Arg::chars(c.description, 80),
                             Arg::chars(c.name_value, 80),
                             Arg::rc()};
    // The return code stays the sixth argument; the property list becomes the seventh and its
    // values follow from the eighth on.
    args.insert(args.end(), c.rest.begin(), c.rest.end());
    return args;
}

class ViewerTest : public InsertTest<viewer_entry> {
protected:
    CallResult insert(const ViewerCall &c, uint8_t mode = 0) {
        return call("INSERT_VIEWER", args_of(c), mode);
    }
};

TEST_F(ViewerTest, SixArgumentsMakeAnHtmlViewerBehindTheLastEntry) {
    package *pkg = host.add_package(1);
    // This first entry is there so that the one under test has to be appended behind another.
    ASSERT_EQ(insert(ViewerCall{}).rc, 0.0);
    ViewerCall c;
    c.file = "FILEREF:VIEWREF";
    c.mime_type = "text/html";
    c.description = "shown\nfirst";
    // The pair \r\n must give one blank in the stored text, just as the single \n in the
    // description does.
    c.name_value = "k=v\r\nw=x";
    ASSERT_EQ(insert(c).rc, 0.0);
    EXPECT_EQ(message_of(host.main_task()), nullptr);

    auto entries = host::entries_of(pkg);
    ASSERT_EQ(entries.size(), 2u);
    const viewer_entry &e = host::as<viewer_entry>(entries[1]);
    // A literal size, so that a change of the structure layout is caught here.
    EXPECT_EQ(cb_alloc().size_of(&e), 144u);
    EXPECT_EQ(e.header.next, nullptr);
    EXPECT_EQ(e.header.entry_type, entry_viewer);
    EXPECT_EQ(e.header.header_constant, entry_header_constant);
    EXPECT_EQ(e.header.owner, pkg);
    EXPECT_EQ(e.form, file_form_ref);
    EXPECT_EQ(text(e.name, e.name_len), "VIEWREF");
    EXPECT_EQ(cb_alloc().size_of(e.name), 7u);
    // With no property list the viewer type is HTML by default, and there is no encoding.
    EXPECT_EQ(e.viewer_type, TVX_VIEWER_TYPE_HTML);
    EXPECT_EQ(e.encoding, nullptr);
    EXPECT_EQ(e.encoding_len, 0);
    EXPECT_EQ(text(e.header.mime_type, e.header.mime_type_len), "text/html");
    EXPECT_EQ(cb_alloc().size_of(e.header.mime_type), 9u);
    EXPECT_EQ(text(e.header.description, e.header.description_len), "shown first");
    EXPECT_EQ(text(e.header.name_value, e.header.name_value_len), "k=v w=x");
    // What the routine does not set stays zero.
    EXPECT_EQ(e.spare_text, nullptr);
    EXPECT_EQ(e.spare_len, 0);
    EXPECT_EQ(e.reserved_120, 0u);
    EXPECT_THAT(std::vector<uint8_t>(e.reserved_132, e.reserved_132 + 12), ::testing::Each(0));
    EXPECT_EQ(e.header.terminated_text, nullptr);
    EXPECT_EQ(e.header.extra_block, nullptr);
    EXPECT_EQ(e.header.properties, nullptr);
    EXPECT_THAT(std::vector<uint8_t>(e.header.reserved_56, e.header.reserved_56 + 40),
                ::testing::Each(0));
}

TEST_F(ViewerTest, FileArgumentGivesFormAndName) {
    struct Case {
        std::string file;
        int32_t form;
        std::string name;
    };
    // In the second row the first colon ends the keyword: "  FILENAME " loses its blanks on both
    // sides, "  C:\\dir\\v.html  " does too, and the second colon stays in the name. The nine-byte
    // name is fine after FILENAME but is refused after FILEREF. An empty name is accepted and
    // stored as a null pointer with length 0.
    const std::vector<Case> cases = {
        {"FILENAME:/data/view.html", file_form_name, "/data/view.html"},
        {"  FILENAME :  C:\\dir\\v.html  ", file_form_name, "C:\\dir\\v.html"},
        {"FILEREF:MYREF", file_form_ref, "MYREF"},
        {"FILENAME:NINECHARS", file_form_name, "NINECHARS"},
        {"FILENAME:", file_form_name, ""},
    };
    host.add_package(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        // Entries of earlier cases stay in the package, so the count of live blocks is taken anew
        // for each case.
        size_t live = cb_alloc().live_count();
        ViewerCall call;
        call.file = c.file;
        ASSERT_EQ(insert(call).rc, 0.0);
        const viewer_entry &e = last_entry();
        EXPECT_EQ(e.form, c.form);
        EXPECT_EQ(e.name_len, static_cast<int32_t>(c.name.size()));
        if (c.name.empty()) {
            EXPECT_EQ(e.name, nullptr);
            // An empty name leaves the entry as the only new block, since the other texts of the
            // default call are blank.
            EXPECT_EQ(cb_alloc().live_count(), live + 1);
        } else {
            EXPECT_EQ(text(e.name, e.name_len), c.name);
            EXPECT_EQ(cb_alloc().size_of(e.name), c.name.size());
        }
    }
}

TEST_F(ViewerTest, PropertiesSetViewerTypeAndEncoding) {
    struct Case {
        const char *what;
        std::string list;
        std::vector<std::string> values;
        int32_t viewer_type;
        std::optional<std::string> encoding;
    };
    // Names match in any case and each takes the next value in turn. Blanks are tolerated around
    // the last name, the one with no comma behind it; the same blanks elsewhere are refused in the
    // failure test. Repeated names are allowed and the last one counts, even when its value is
    // blank. HTML in the expected column is either given or the default.
    const std::vector<Case> cases = {
        {"a blank list ignores its values", "", {"TEXT"}, TVX_VIEWER_TYPE_HTML, std::nullopt},
        {"both in upper case", "ENCODING,VIEWER_TYPE", {"utf-8", "TEXT"}, TVX_VIEWER_TYPE_TEXT, "utf-8"},
        {"both in lower case", "encoding,viewer_type", {"utf-8", "text"}, TVX_VIEWER_TYPE_TEXT, "utf-8"},
        {"mixed case", "Viewer_Type", {"Html"}, TVX_VIEWER_TYPE_HTML, std::nullopt},
        {"a blank after the comma",
         "ENCODING, VIEWER_TYPE",
         {"latin1", "TEXT"},
         TVX_VIEWER_TYPE_TEXT,
         "latin1"},
        // No comma follows the last name, so blanks around it are harmless.
        {"blanks before the only name", "   VIEWER_TYPE", {"TEXT"}, TVX_VIEWER_TYPE_TEXT, std::nullopt},
        {"two blanks before the last name",
         "ENCODING,  VIEWER_TYPE",
         {"e", "TEXT"},
         TVX_VIEWER_TYPE_TEXT,
         "e"},
        {"a comma at the end", "VIEWER_TYPE,", {"TEXT"}, TVX_VIEWER_TYPE_TEXT, std::nullopt},
        {"a value beyond the list is ignored",
         "VIEWER_TYPE",
         {"TEXT", "junk", "more"},
         TVX_VIEWER_TYPE_TEXT,
         std::nullopt},
        {"trailing blanks of a value are dropped",
         "VIEWER_TYPE",
         {"TEXT    "},
         TVX_VIEWER_TYPE_TEXT,
         std::nullopt},
        {"the later viewer type wins",
         "VIEWER_TYPE,VIEWER_TYPE",
         {"TEXT", "HTML"},
         TVX_VIEWER_TYPE_HTML,
         std::nullopt},
        {"the later encoding wins",
         "ENCODING,ENCODING",
         {"a-much-longer-one", "utf-8"},
         TVX_VIEWER_TYPE_HTML,
         "utf-8"},
        {"a blank encoding has no block", "ENCODING", {""}, TVX_VIEWER_TYPE_HTML, std::nullopt},
        {"a blank encoding replaces an earlier one",
         "ENCODING,ENCODING",
         {"utf-8", ""},
         TVX_VIEWER_TYPE_HTML,
         std::nullopt},
        {"an encoding keeps its leading blanks", "ENCODING", {"  x"}, TVX_VIEWER_TYPE_HTML, "  x"},
    };
    host.add_package(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        size_t live = cb_alloc().live_count();
        ASSERT_EQ(insert(props(c.list, c.values)).rc, 0.0);
        const viewer_entry &e = last_entry();
        EXPECT_EQ(e.viewer_type, c.viewer_type);
        // The live count also shows that a replaced encoding was released. With
        // "a-much-longer-one" followed by "utf-8", a forgotten first copy would make four new
        // blocks instead of three, and reusing it would give a block of 17 bytes instead of 5.
        if (c.encoding) {
            EXPECT_EQ(text(e.encoding, e.encoding_len), *c.encoding);
            EXPECT_EQ(cb_alloc().size_of(e.encoding), c.encoding->size());
            EXPECT_EQ(cb_alloc().live_count(), live + 3);  // entry, name, encoding
        } else {
            EXPECT_EQ(e.encoding, nullptr);
            EXPECT_EQ(e.encoding_len, 0);
            // Just the entry and its file name; an encoding that a later blank value replaced must
            // be gone from this count.
            EXPECT_EQ(cb_alloc().live_count(), live + 2);
        }
    }
}

TEST_F(ViewerTest, FailuresReleaseTheEntryAndLeaveThePackageUnchanged) {
    struct Case {
        const char *what;
        ViewerCall call;
        uint32_t status;
    };
    // The valid encoding is there on purpose. Properties are handled before the file argument, so
    // by the time a bad file is found there is an encoding block that the failure has to release.
    auto file = [](std::string f) {
        ViewerCall c = props("ENCODING", {"utf-8"});
        c.file = std::move(f);
        return c;
    };
    ViewerCall missing;
    missing.id = Arg::missing();
    ViewerCall unknown_package;
    unknown_package.id = Arg::num(7);
    // The helper takes its values as strings, so a numeric one has to be appended by hand.
    ViewerCall numeric_first = props("ENCODING", {});
    numeric_first.rest.push_back(Arg::num(5));
    // The first name has already stored its encoding when the numeric second value is met, which
    // gives the failure something to release.
    ViewerCall numeric_later = props("ENCODING,ENCODING", {"utf-8"});
    numeric_later.rest.push_back(Arg::raw(arg_numeric, 5));
    // The list "ENCODING ,VIEWER_TYPE" appears twice: with two values the bad name is reported,
    // with one the missing value is. Likewise "nonsense" with no value at all reports the value,
    // not the name. Viewer type values ignore case but not leading blanks, and they must match in
    // full: "HTM" is too short and "XTML" has the right length with the wrong bytes. The nine-byte
    // file reference is the counterpart of the nine-byte file name accepted above.
    const std::vector<Case> cases = {
        {"missing identifier", missing, status_missing_id},
        {"no package with the identifier", unknown_package, status_not_found},
        {"seven arguments with a list", props("nonsense", {}), status_property_without_value},
        {"second name without a value", props("ENCODING,VIEWER_TYPE", {"utf-8"}),
         status_property_without_value},
        {"unknown name", props("ENCODINGS", {"utf-8"}), status_bad_property},
        {"empty first name", props(",ENCODING", {"utf-8", "utf-8"}), status_bad_property},
        {"blank before a comma", props("ENCODING ,VIEWER_TYPE", {"utf-8", "TEXT"}), status_bad_property},
        {"blank before a comma, no value left", props("ENCODING ,VIEWER_TYPE", {"utf-8"}),
         status_property_without_value},
        {"blanks after each of two commas", props("ENCODING, VIEWER_TYPE, ENCODING", {"a", "TEXT", "b"}),
         status_bad_property},
        {"a blank before a name that a comma follows", props(" ENCODING,VIEWER_TYPE", {"a", "TEXT"}),
         status_bad_property},
        {"viewer type with a leading blank", props("VIEWER_TYPE", {" HTML"}), status_bad_viewer_type},
        {"viewer type too short", props("VIEWER_TYPE", {"HTM"}), status_bad_viewer_type},
        {"viewer type of four other bytes", props("VIEWER_TYPE", {"XTML"}), status_bad_viewer_type},
        {"blank viewer type", props("VIEWER_TYPE", {""}), status_bad_viewer_type},
        {"numeric first value", numeric_first, status_property_not_character},
        {"numeric later value", numeric_later, status_property_not_character},
        {"no colon", file("view.html"), status_bad_file_argument},
        {"lower-case keyword", file("filename:view.html"), status_bad_file_argument},
        {"blank file argument", file(""), status_bad_file_argument},
        {"file reference of nine bytes", file("FILEREF:NINECHARS"), status_fileref_too_long},
    };
    package *pkg = host.add_package(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // One package serves all cases and has to stay as it was; the block count from before the
        // call is what a refusal must return to.
        size_t live = cb_alloc().live_count();
        expect_refused(insert(c.call), c.status, pkg, live);
    }
    // Run once after the whole series, so damage done by any of the refused calls shows up here.
    EXPECT_THAT(host.check(), IsEmpty());
}

TEST_F(ViewerTest, TheFirstOfTwoFaultsInCheckOrderWins) {
    struct Case {
        const char *what;
        ViewerCall call;
        uint32_t status;
    };
    // This call has three faults at once: no identifier, an unknown property name and a file
    // argument without a colon. Just the identifier may be reported.
    ViewerCall missing = props("nonsense", {"x"});
    missing.id = Arg::missing();
    missing.file = "bad";
    ViewerCall property_and_file = props("VIEWER_TYPE", {"PDF"});
    property_and_file.file = "bad";
    ViewerCall unknown_name_and_file = props("nonsense", {"x"});
    unknown_name_and_file.file = "FILEREF:NINECHARS";
    // Each value is read before its name is judged.
    ViewerCall numeric_value_and_empty_name = props(",ENCODING", {});
    // The list has an empty first name and a second name with no value, while the only value is
    // numeric. The type of that value is reported ahead of both other faults.
    numeric_value_and_empty_name.rest.push_back(Arg::num(1));
    const std::vector<Case> cases = {
        {"the identifier before everything", missing, status_missing_id},
        {"a bad value before the file argument", property_and_file, status_bad_viewer_type},
        {"an unknown name before the file argument", unknown_name_and_file, status_bad_property},
        {"the value's type before the name", numeric_value_and_empty_name,
         status_property_not_character},
    };
    package *pkg = host.add_package(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Only the status is compared here; that none of these calls left an entry is checked once
        // after the loop.
        EXPECT_EQ(insert(c.call).rc, rc_of(c.status));
    }
    EXPECT_EQ(pkg->first_entry, nullptr);
}

TEST_F(ViewerTest, ModeXTranscodesTheListValuesFileAndTexts) {
    host.control_block().transcoder.mode = host::TranscodeMode::upper_case;
    host.add_package(1);
    // Names and the viewer type would match in lower case anyway, so the encoding is what shows
    // that values are transcoded. Its 400 bytes also have to arrive without being cut.
    ViewerCall c = props("encoding,viewer_type", {std::string(400, 'e'), "text"});
    // The keyword is accepted in capitals only, so this call succeeds just because the file
    // argument is transcoded before it is split.
    c.file = "filename:/data/view.html";
    c.mime_type = "text/html";
    c.description = "a\nb";
    c.name_value = "k=v";
    ASSERT_EQ(insert(c, 'x').rc, 0.0);
    const viewer_entry &e = last_entry();
    EXPECT_EQ(e.form, file_form_name);
    EXPECT_EQ(text(e.name, e.name_len), "/DATA/VIEW.HTML");
    EXPECT_EQ(e.viewer_type, TVX_VIEWER_TYPE_TEXT);
    EXPECT_EQ(text(e.encoding, e.encoding_len), std::string(400, 'E'));
    EXPECT_EQ(text(e.header.mime_type, e.header.mime_type_len), "TEXT/HTML");
    EXPECT_EQ(text(e.header.description, e.header.description_len), "A B");
    EXPECT_EQ(text(e.header.name_value, e.header.name_value_len), "K=V");
    // Without mode x the lower-case keyword of the file argument is refused.
    EXPECT_EQ(insert(c).rc, rc_of(status_bad_file_argument));
}

TEST_F(ViewerTest, ATranscodedListIsCopiedForTheScanAndReleased) {
    host.control_block().transcoder.mode = host::TranscodeMode::always_rewrite;
    host.add_package(1);
    // Drops the events of the setup, so that the counts below cover this one call.
    host.clear_allocator_events();
    // The copy is recognised by its size alone: the list has 11+1+8 = 20 bytes, while the entry
    // has 144, the file name 15 and the encoding 5. Whoever changes one of these texts must keep
    // the lengths different, or another block would be counted as the copy.
    const std::string list = "VIEWER_TYPE,ENCODING";
    ASSERT_EQ(insert(props(list, {"TEXT", "utf-8"}), 'x').rc, 0.0);
    EXPECT_EQ(last_entry().viewer_type, TVX_VIEWER_TYPE_TEXT);
    EXPECT_EQ(text(last_entry().encoding, last_entry().encoding_len), "utf-8");
    int allocated = 0, released = 0;
    for (const auto &ev : host.allocator_events()) {
        if (ev.size != list.size() || ev.flag != 0) continue;
        if (ev.op == host::AllocatorEvent::Op::allocate) ++allocated;
        if (ev.op == host::AllocatorEvent::Op::release) ++released;
    }
    // One allocation proves that the list was copied and one release that the copy did not outlive
    // the call. The copy matters because the values are transcoded while the list is still being
    // scanned.
    EXPECT_EQ(allocated, 1);
    EXPECT_EQ(released, 1);
}

}  // namespace
}  // namespace tvx::test
