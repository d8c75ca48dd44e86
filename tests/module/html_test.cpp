// INSERT_HTML through the loaded module: the four files and their URLs,
// patterns, the seven properties with their companion records, every
// failure with what it leaves behind, and the blocks an entry owns.
#include "module_fixture.h"

#include <array>

namespace tvx::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The defaults make a call that the module accepts: identifier 1 and blanks elsewhere, so a test
// sets just the arguments it is about.
struct HtmlCall {
    Arg id = Arg::num(1);
    std::array<std::string, 8> files{};  // arguments 2 to 9: file, URL, file, URL, ...
    std::string description;
    std::string name_value;
    // The list comes first and becomes argument 13, with its values behind it. Left empty, the
    // call ends at argument 12.
    std::vector<Arg> rest;  // the property list and its values
};

// Builds the arguments in the order the module reads them: identifier 1, files and URLs 2 to 9,
// description 10, name/value 11, rc 12, then the property list and its values. Argument n sits at
// index n - 1, which the tests that replace single arguments rely on.
std::vector<Arg> arguments_of(const HtmlCall &c) {
    std::vector<Arg> args = {c.id};
    for (const auto &f : c.files) args.push_back(padded(f));
    args.push_back(padded(c.description));
    args.push_back(padded(c.name_value));
    args.push_back(Arg::rc());
    args.insert(args.end(), c.rest.begin(), c.rest.end());
    return args;
}

// form:name|url, the way the tables below expect a file.
std::string describe(const html_file &f) {
    // The form is 1 for FILENAME and 2 for FILEREF. A file that was not given has form 0 and two
    // empty texts, so it reads "0:|".
    return std::to_string(f.form) + ":" + text(f.name, f.name_len) + "|" + text(f.url, f.url_len);
}

// Puts the first argument pair into one string, with a prefix telling the two ways it can be
// stored: a pattern lies in fields of the entry itself, a file in a record of its own behind
// main_files.
std::string describe_main(const html_entry &e) {
    if (e.is_pattern) {
        return "pattern " + text(e.pattern, e.pattern_len) + "|" +
               text(e.pattern_url, e.pattern_url_len);
    }
    // This return has to come before the next line, because main_files is null when the count is
    // 0.
    if (e.main_count == 0) return "none";
    return "file " + describe(*e.main_files[0]);
}

// Lists the companions in stored order, with the type behind a further bar. A companion named a
// that has neither URL nor type therefore reads "1:a||".
std::vector<std::string> describe_companions(const html_entry &e) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < e.companion_count; ++i) {
        const html_companion &c = *e.companions[i];
        out.push_back(describe(c.file) + "|" + text(c.mimetype, c.mimetype_len));
    }
    return out;
}

class HtmlTest : public InsertTest<html_entry> {
protected:
    // The mode is passed on with the call; 'x' asks for transcoding, and the default 0 leaves the
    // arguments as given.
    CallResult insert(const HtmlCall &c, uint8_t mode = 0) {
        return call("INSERT_HTML", arguments_of(c), mode);
    }

    // A text the entry owns: a block of exactly its length, and no block
    // at all for length 0. Counts the block.
    void owned_text(const char *p, int32_t len, size_t *blocks, uint32_t extra = 0) {
        // Length 0 must go with a null pointer. A block kept for an empty text would fail here and
        // would also be absent from the count.
        if (len == 0) {
            EXPECT_EQ(p, nullptr);
            return;
        }
        // ASSERT returns from this helper alone, which is why the helper is void and hands its
        // count back through a pointer. After a failure the block stays uncounted and the caller
        // goes on.
        ASSERT_NE(p, nullptr);
        // The extra bytes are for a text stored with a terminator outside its length: "abc" has
        // length 3 and a block of 4 when extra is 1.
        EXPECT_EQ(cb_alloc().size_of(p), static_cast<uint32_t>(len) + extra);
        ++*blocks;
    }

    // Adds the text blocks of one file record. The record itself is left to the caller, since some
    // records are blocks of their own and others lie inside the entry.
    void owned_file(const html_file &f, size_t *blocks) {
        owned_text(f.name, f.name_len, blocks);
        owned_text(f.url, f.url_len, blocks);
        owned_text(f.spare_text, f.spare_len, blocks);
    }

    // Every block the entry owns, each checked for its size; a linked entry
    // counts exactly the records it holds.
    size_t owned_blocks(const html_entry &e) {
        // Counting starts at 1 for the entry's own block. Callers compare the live count with the
        // one taken before the insert plus this result, so a block that was leaked or released too
        // early shows up as a difference.
        size_t blocks = 1;
        EXPECT_EQ(cb_alloc().size_of(&e), 280u);
        owned_text(e.header.description, e.header.description_len, &blocks);
        owned_text(e.header.name_value, e.header.name_value_len, &blocks);
        owned_text(e.encoding, e.encoding_len, &blocks);
        owned_text(e.pattern, e.pattern_len, &blocks);
        owned_text(e.pattern_url, e.pattern_url_len, &blocks);
        // The nested name is the one text here that carries a terminating zero, hence the one
        // extra byte.
        owned_text(e.nested_name, e.nested_name_len, &blocks, 1);
        owned_text(e.gpath, e.gpath_len, &blocks);
        owned_text(e.gpath_url, e.gpath_url_len, &blocks);
        // A main file and a pattern exclude each other; the first argument becomes one or the
        // other.
        EXPECT_FALSE(e.main_count != 0 && e.is_pattern != 0);
        if (e.main_count == 0) {
            EXPECT_EQ(e.main_files, nullptr);
        } else {
            // The array holds four-byte pointers, and its block must fit the count exactly: one
            // file means 4 bytes, with no spare slots left over.
            EXPECT_EQ(cb_alloc().size_of(e.main_files), 4u * static_cast<uint32_t>(e.main_count));
            ++blocks;
            for (int32_t i = 0; i < e.main_count; ++i) {
                // Each slot points to a separate 36-byte record, so one main file adds the array,
                // the record and up to three texts to the count.
                EXPECT_EQ(cb_alloc().size_of(e.main_files[i]), 36u);
                ++blocks;
                owned_file(*e.main_files[i], &blocks);
            }
        }
        if (e.companion_count == 0) {
            EXPECT_EQ(e.companions, nullptr);
        } else {
            // The companion array is first allocated with spare slots, so this size holds only if
            // it was trimmed before the entry was linked.
            EXPECT_EQ(cb_alloc().size_of(e.companions), 4u * static_cast<uint32_t>(e.companion_count));
            ++blocks;
            for (int32_t i = 0; i < e.companion_count; ++i) {
                const html_companion *c = e.companions[i];
                // A companion record is eight bytes larger than a main file record; it holds a
                // file and a type text of its own.
                EXPECT_EQ(cb_alloc().size_of(c), 44u);
                ++blocks;
                owned_file(c->file, &blocks);
                owned_text(c->mimetype, c->mimetype_len, &blocks);
            }
        }
        // These three records are embedded in the entry and are covered by its 280 bytes, so they
        // add their texts and no record blocks.
        owned_file(e.second_file, &blocks);
        owned_file(e.third_file, &blocks);
        owned_file(e.fourth_file, &blocks);
        return blocks;
    }
};

TEST_F(HtmlTest, TheSixteenArgumentCallMakesOneFileAndOneCompanion) {
    // Package 1 is there so that the lookup has to pass it by and find package 5 through its
    // identifier.
    host.add_package(1);
    package *pkg = host.add_package(5);
    HtmlCall c = with_properties<HtmlCall>("COMPANION_FILE,COMPANION_URL,COMPANION_MIMETYPE",
                                           {"FILENAME:c:\\out\\logo.gif", "logo.gif", "image/gif"});
    c.id = Arg::num(5);
    c.files[0] = "FILENAME:c:\\out\\index.htm";
    c.files[1] = "index.htm";
    c.description = "the report";
    c.name_value = "k=v";
    // Taken after the packages exist and before the call, so the difference at the end is the
    // insert's doing alone.
    size_t live = cb_alloc().live_count();
    host.clear_allocator_events();
    CallResult r = insert(c);
    // Twelve fixed arguments, the list and its three values make 16.
    ASSERT_EQ(arguments_of(c).size(), 16u);
    EXPECT_EQ(r.rc, 0.0);
    EXPECT_FALSE(message_of(host.main_task()));

    auto entries = host::entries_of(pkg);
    ASSERT_EQ(entries.size(), 1u);
    const html_entry &e = host::as<html_entry>(entries[0]);
    EXPECT_EQ(e.header.entry_type, entry_html);
    EXPECT_EQ(e.header.header_constant, entry_header_constant);
    EXPECT_EQ(e.header.owner, pkg);
    EXPECT_EQ(e.header.next, nullptr);
    EXPECT_EQ(text(e.header.description, e.header.description_len), "the report");
    EXPECT_EQ(text(e.header.name_value, e.header.name_value_len), "k=v");
    ASSERT_EQ(e.main_count, 1);
    EXPECT_EQ(describe(*e.main_files[0]), "1:c:\\out\\index.htm|index.htm");
    EXPECT_EQ(e.is_pattern, 0);
    ASSERT_EQ(e.companion_count, 1);
    EXPECT_THAT(describe_companions(e), ElementsAre("1:c:\\out\\logo.gif|logo.gif|image/gif"));
    // Nothing was given for the second file, so its embedded record must still be zero.
    EXPECT_EQ(describe(e.second_file), "0:|");
    EXPECT_EQ(e.nested_name, nullptr);
    EXPECT_EQ(e.nested_name_empty, 0);
    // Here the count comes to 12: the entry, description, name/value, the main array with its
    // record, name and URL, and the companion array with its record, name, URL and type.
    EXPECT_EQ(cb_alloc().live_count(), live + owned_blocks(e));

    // companions: four slots, cut down to the one record.
    bool four_slots = false;
    // Four slots of four bytes make a request of 16 bytes. The events were cleared before the
    // call, so an earlier allocation cannot be taken for it.
    for (const auto &ev : host.allocator_events()) {
        if (ev.op == host::AllocatorEvent::Op::allocate && ev.size == 16) four_slots = true;
    }
    EXPECT_TRUE(four_slots);
    auto trims = host.calls_named("host_realloc");
    // One reallocation for the whole insert, going from 16 bytes to the 4 that a single companion
    // pointer needs.
    ASSERT_EQ(trims.size(), 1u);
    EXPECT_EQ(trims[0].args[2], 16u);
    EXPECT_EQ(trims[0].args[4], 4u);
    EXPECT_EQ(trims[0].args[5], 0u);
}

TEST_F(HtmlTest, TwelveBlankArgumentsMakeAnEntryThatOwnsNothing) {
    package *pkg = host.add_package(1);
    // The package is already counted here, so the one block more that is expected below is the
    // entry.
    size_t live = cb_alloc().live_count();
    CallResult r = insert(HtmlCall{});
    EXPECT_EQ(r.rc, 0.0);
    const html_entry &e = last_entry(pkg);
    EXPECT_EQ(e.main_count, 0);
    EXPECT_EQ(e.is_pattern, 0);
    EXPECT_EQ(e.companion_count, 0);
    EXPECT_EQ(e.companions, nullptr);
    EXPECT_EQ(e.header.description, nullptr);
    // The entry alone: no block for any of the blank values.
    EXPECT_EQ(cb_alloc().live_count(), live + 1);
    // With no companion there is no array, and so nothing to trim.
    EXPECT_EQ(host.count_calls("host_realloc"), 0u);
}

// The eight arguments are four pairs, but the pairs do not follow the same rules: the first can
// turn into a pattern and loses a URL that has no file, while the second keeps such a URL.
TEST_F(HtmlTest, FileArgumentsGoWhereTheirPositionSays) {
    struct Case {
        const char *what;
        std::array<std::string, 8> files;
        std::string main;
        std::string second;
        std::string third = "0:|";
        std::string fourth = "0:|";
    };
    // An asterisk makes a pattern just in a FILENAME given as the main file. In a FILEREF, or in
    // the second file, it is an ordinary character. A keyword with nothing after the colon counts
    // as no file: as main file it also loses its URL "lost", as second file it leaves "0:|u". Rows
    // with fewer than eight strings leave the others blank.
    const std::vector<Case> cases = {
        {"a file name", {"FILENAME:c:\\a.htm", "a.htm"}, "file 1:c:\\a.htm|a.htm", "0:|"},
        {"blanks around keyword and name", {"  FILENAME : c:\\a.htm  "}, "file 1:c:\\a.htm|", "0:|"},
        {"a file reference", {"FILEREF:OUTREF", "out"}, "file 2:OUTREF|out", "0:|"},
        {"a file reference of eight bytes", {"FILEREF:ABCDEFGH"}, "file 2:ABCDEFGH|", "0:|"},
        {"a pattern takes the URL",
         {"FILENAME:c:\\web\\*.htm", "web"},
         "pattern c:\\web\\*.htm|web",
         "0:|"},
        {"a file reference with an asterisk is one file", {"FILEREF:A*B"}, "file 2:A*B|", "0:|"},
        {"a URL without a main file is dropped", {"", "lost"}, "none", "0:|"},
        {"a keyword and colon alone are no file", {"FILENAME:", "lost"}, "none", "0:|"},
        {"a pattern as second file is an ordinary file",
         {"", "", "FILENAME:c:\\web\\*.htm"},
         "none",
         "1:c:\\web\\*.htm|"},
        {"the URL of an absent second file is kept", {"", "", "", "x.htm"}, "none", "0:|x.htm"},
        {"a keyword alone as second file", {"", "", "FILENAME:", "u"}, "none", "0:|u"},
        {"all four",
         {"FILENAME:/m", "mu", "FILEREF:S2", "su", "FILEREF:T3", "tu", "FILENAME:/f 4", "fu"},
         "file 1:/m|mu",
         "2:S2|su",
         "2:T3|tu",
         "1:/f 4|fu"},
    };
    package *pkg = host.add_package(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HtmlCall call;
        call.files = c.files;
        // Taken anew in every pass, because the entries of earlier cases stay in the package and
        // keep their blocks.
        size_t live = cb_alloc().live_count();
        ASSERT_EQ(insert(call).rc, 0.0);
        // The cases share one package, and a new entry goes to its end, so the last entry belongs
        // to this case.
        const html_entry &e = last_entry(pkg);
        EXPECT_EQ(describe_main(e), c.main);
        EXPECT_EQ(describe(e.second_file), c.second);
        EXPECT_EQ(describe(e.third_file), c.third);
        EXPECT_EQ(describe(e.fourth_file), c.fourth);
        EXPECT_EQ(cb_alloc().live_count(), live + owned_blocks(e));
    }
}

TEST_F(HtmlTest, PropertiesFillTheirFields) {
    struct Case {
        const char *what;
        std::string list;
        std::vector<std::string> values;
        std::vector<std::string> companions;
        std::string encoding = "";
        std::string gpath = "";
        std::string gpath_url = "";
        // No value here means that a null pointer is expected, which differs from a name that is
        // present.
        std::optional<std::string> nested = std::nullopt;
        // The flag records that a blank nested name was given at some point. A later name does not
        // reset it: blank and then "abc" ends with both the name and 1.
        int32_t nested_empty = 0;
    };
    // The list is worked through from left to right, one value for each name. A companion's URL
    // and type go to the latest COMPANION_FILE, so files a and B followed by bu and bm give
    // "1:a||" and "2:B|bu|bm". A repeated name replaces the earlier value, and a blank one removes
    // it. Blanks before a name and a comma at the end are accepted, and surplus values are
    // ignored.
    const std::vector<Case> cases = {
        {"companion with URL and type",
         "COMPANION_FILE,COMPANION_URL,COMPANION_MIMETYPE",
         {"FILENAME:logo.gif", "logo", "image/gif"},
         {"1:logo.gif|logo|image/gif"}},
        {"URL and type go to the latest companion",
         "COMPANION_FILE,COMPANION_FILE,COMPANION_URL,COMPANION_MIMETYPE",
         {"FILENAME:a", "FILEREF:B", "bu", "bm"},
         {"1:a||", "2:B|bu|bm"}},
        {"companion URL given again",
         "COMPANION_FILE,COMPANION_URL,COMPANION_URL",
         {"FILENAME:a", "first", "second"},
         {"1:a|second|"}},
        {"blank companion URL after one",
         "COMPANION_FILE,COMPANION_URL,COMPANION_URL",
         {"FILENAME:a", "first", ""},
         {"1:a||"}},
        {"companion with an empty name", "COMPANION_FILE", {"FILENAME:"}, {"1:||"}},
        {"companion with blanks around its parts", "COMPANION_FILE", {" FILEREF : LOGO "}, {"2:LOGO||"}},
        {"blanks after a comma", "GPATH, ENCODING", {"/g", "utf-8"}, {}, "utf-8", "/g"},
        {"a comma at the end", "GPATH,ENCODING,", {"/g", "utf-8"}, {}, "utf-8", "/g"},
        {"leading blanks", "   GPATH_URL", {"http://g"}, {}, "", "", "http://g"},
        {"values after the list are ignored", "GPATH", {"/g", "/ignored"}, {}, "", "/g"},
        {"a value given again replaces", "GPATH,GPATH", {"/first", "/2"}, {}, "", "/2"},
        {"a blank value leaves no block", "ENCODING,ENCODING", {"utf-8", ""}, {}, ""},
        {"nested name", "NESTED_NAME", {"sub"}, {}, "", "", "", "sub"},
        {"blank nested name", "NESTED_NAME", {""}, {}, "", "", "", std::nullopt, 1},
        {"nested name then blank",
         "NESTED_NAME,NESTED_NAME",
         {"abc", ""},
         {},
         "",
         "",
         "",
         std::nullopt,
         1},
        {"blank then nested name", "NESTED_NAME,NESTED_NAME", {"", "abc"}, {}, "", "", "", "abc", 1},
        {"all seven",
         "ENCODING,NESTED_NAME,COMPANION_FILE,COMPANION_URL,COMPANION_MIMETYPE,GPATH,GPATH_URL",
         {"latin1", "n", "FILENAME:c:\\x.css", "x.css", "text/css", "/gp", "http://gp"},
         {"1:c:\\x.css|x.css|text/css"},
         "latin1",
         "/gp",
         "http://gp",
         "n"},
    };
    package *pkg = host.add_package(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        size_t live = cb_alloc().live_count();
        ASSERT_EQ(insert(with_properties<HtmlCall>(c.list, c.values)).rc, 0.0);
        const html_entry &e = last_entry(pkg);
        // The comparison is by position, so it also checks that companions keep the order of the
        // list.
        EXPECT_THAT(describe_companions(e), ElementsAreArray(c.companions));
        EXPECT_EQ(text(e.encoding, e.encoding_len), c.encoding);
        EXPECT_EQ(text(e.gpath, e.gpath_len), c.gpath);
        EXPECT_EQ(text(e.gpath_url, e.gpath_url_len), c.gpath_url);
        if (c.nested) {
            ASSERT_NE(e.nested_name, nullptr);
            // Reads one byte beyond the stored length on purpose, to check the terminator that the
            // length leaves out.
            EXPECT_EQ(std::string(e.nested_name, static_cast<size_t>(e.nested_name_len) + 1),
                      *c.nested + '\0');
        } else {
            EXPECT_EQ(e.nested_name, nullptr);
            EXPECT_EQ(e.nested_name_len, 0);
        }
        EXPECT_EQ(e.nested_name_empty, c.nested_empty);
        // This also catches replaced values that were not released. GPATH given as "/first" and
        // then "/2" may leave just the two-byte block.
        EXPECT_EQ(cb_alloc().live_count(), live + owned_blocks(e));
    }
}

TEST_F(HtmlTest, FailuresReleaseTheEntryAndLeaveThePackageUnchanged) {
    struct Case {
        const char *what;
        HtmlCall call;
        uint32_t status;
    };
    // The position is the argument number, so argument 4 is files[2]. For positions above 2 a good
    // main file and its URL come before the bad one; position 2 overwrites that main file.
    auto file_at = [](size_t position, std::string value, std::string main = "FILENAME:c:\\m.htm") {
        HtmlCall c;
        c.files[0] = std::move(main);
        c.files[1] = "m.htm";
        c.files[position - 2] = std::move(value);
        return c;
    };
    // Gives a valid main file, so a failure in the properties happens when the file arguments have
    // already passed.
    auto props = [](std::vector<Arg> rest) {
        HtmlCall c;
        c.files[0] = "FILENAME:c:\\m.htm";
        c.rest = std::move(rest);
        return c;
    };
    auto p = [](const char *s) { return padded(s); };
    const Arg number = Arg::raw(arg_numeric, 5);
    // Carries two faults, a missing identifier and a file without a colon. The status expected for
    // it shows that the identifier is looked at first.
    HtmlCall missing = file_at(4, "no colon here");
    missing.id = Arg::missing();
    // The list has no value, which would be refused as well, but the unknown package 9 has to win.
    HtmlCall unknown = props({p("GPATH")});
    unknown.id = Arg::num(9);
    // Many rows hold two faults and fix which one is reported. A wrong keyword wins over a name
    // that is too long, and the first bad file wins over a later one. "GPATH ,ENCODING" is a bad
    // property with two values, but with one value the missing value is reported. A numeric
    // argument is reported even when it lies behind the values in use or behind a bad name. The
    // last two rows fail after companions were stored, so those must be released too.
    const std::vector<Case> cases = {
        {"missing identifier, even with a bad file", missing, status_missing_id},
        {"no package with the identifier", unknown, status_not_found},
        {"file reference of nine bytes", file_at(2, "FILEREF:ABCDEFGHI"), status_fileref_too_long},
        {"lower-case keyword", file_at(2, "filename:c:\\a.htm"), status_bad_file_argument},
        {"keyword checked before the length", file_at(2, "filename:ABCDEFGHI"),
         status_bad_file_argument},
        {"other keyword as second file", file_at(4, "FILE:x"), status_bad_file_argument},
        {"no colon in the third file", file_at(6, "report.htm"), status_bad_file_argument},
        {"empty keyword in the fourth file", file_at(8, ":name"), status_bad_file_argument},
        {"the first bad file wins", file_at(4, "FILE:x", "FILEREF:ABCDEFGHI"), status_fileref_too_long},
        {"list without values", props({p("GPATH")}), status_property_without_value},
        {"blank list without values", props({p("")}), status_property_without_value},
        {"blank list with a value", props({p(""), p("x")}), status_bad_property},
        {"two names, one value", props({p("GPATH,ENCODING"), p("/g")}), status_property_without_value},
        {"lower-case name", props({p("gpath"), p("/g")}), status_bad_property},
        {"unknown name", props({p("GPATHS"), p("/g")}), status_bad_property},
        {"blank before a comma", props({p("GPATH ,ENCODING"), p("/g"), p("e")}), status_bad_property},
        {"blank before a comma, no value left", props({p("GPATH ,ENCODING"), p("/g")}),
         status_property_without_value},
        {"empty name between commas", props({p("GPATH,,ENCODING"), p("/g"), p("e"), p("e")}),
         status_bad_property},
        {"companion URL first", props({p("COMPANION_URL"), p("u")}), status_url_before_companion},
        {"companion type first", props({p("COMPANION_MIMETYPE"), p("t")}),
         status_mimetype_before_companion},
        {"blank companion", props({p("COMPANION_FILE"), p("")}), status_blank_companion},
        {"companion without a colon", props({p("COMPANION_FILE"), p("logo.gif")}),
         status_bad_file_argument},
        {"companion reference too long", props({p("COMPANION_FILE"), p("FILEREF:ABCDEFGHI")}),
         status_fileref_too_long},
        {"numeric list", props({number, p("x")}), status_property_not_character},
        {"numeric value behind the used ones", props({p("GPATH"), p("/g"), number}),
         status_property_not_character},
        {"numeric value before a bad name is read", props({p("nonsense"), number}),
         status_property_not_character},
        {"bad name after companions were stored",
         props({p("COMPANION_FILE,COMPANION_URL,COMPANION_FILE,GPATH,bogus"), p("FILENAME:a"), p("u"),
                p("FILEREF:B"), p("/g"), p("x"), p("spare")}),
         status_bad_property},
        {"bad companion after a good one",
         props({p("COMPANION_FILE,COMPANION_MIMETYPE,COMPANION_FILE"), p("FILENAME:a"), p("t"), p("")}),
         status_blank_companion},
    };
    package *pkg = host.add_package(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The package stays the same through all cases; the count is passed on so that the refusal
        // can be checked against the state just before it.
        size_t live = cb_alloc().live_count();
        expect_refused(insert(c.call), c.status, pkg, live);
    }
    // Asked once at the end, so it covers what all the refused calls together did to the host.
    EXPECT_THAT(host.check(), IsEmpty());
}

TEST_F(HtmlTest, ATrimThatGetsNoBlockFromTheHostFailsTheCallAndLeavesNothing) {
    // A companion is needed here: without one the module makes no reallocation, and the setting
    // below would have no effect.
    HtmlCall c = with_properties<HtmlCall>("COMPANION_FILE,GPATH", {"FILENAME:a.css", "/g"});
    c.files[0] = "FILENAME:c:\\index.htm";
    package *pkg = host.add_package(1);
    const size_t live = cb_alloc().live_count();
    // The failure strikes when the companion array is cut to size, at a time when the entry
    // already owns a file, a companion and other texts that have to be given back.
    host.settings().realloc_gives_no_block = true;
    expect_refused(insert(c), status_no_memory, pkg, live);
    host.settings().realloc_gives_no_block = false;
    EXPECT_THAT(host.check(), IsEmpty());
}

TEST_F(HtmlTest, ArgumentKindsAreCheckedBeforeTheIdentifier) {
    package *pkg = host.add_package(1);
    // The index is the argument number counted from 1, as in the statuses' order of checking, and
    // is turned into a vector index here.
    auto args_with = [](size_t index, Arg a) {
        std::vector<Arg> args = arguments_of(HtmlCall{});
        args[index - 1] = a;
        return args;
    };

    // rc not numeric: nothing is written, the host hears of it alone.
    std::vector<Arg> args = args_with(12, Arg::chars("not a number", 16));
    // The identifier and, at index 9, the description are spoiled as well, so the status shows
    // that rc is checked before both.
    args[0] = Arg::missing();
    args[9] = Arg::raw(arg_numeric, 1);
    CallResult r = module->call("INSERT_HTML", args);
    ASSERT_FALSE(r.refused) << r.refusal;
    auto reports = host.calls_named("host_report_status");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(reports[0].args, ElementsAre(0u, status_rc_not_numeric));
    // No lookup took place, so the call ended before it turned to the packages.
    EXPECT_EQ(host.count_calls("host_find_gcb"), 0u);
    // The message is stored even though rc could not take the status, and the pointer has to be
    // checked before the next line follows it.
    ASSERT_NE(message_of(host.main_task()), nullptr);
    EXPECT_EQ(message_of(host.main_task())->message_code, message_code_of(status_rc_not_numeric));

    struct Case {
        const char *what;
        std::vector<Arg> args;
        uint32_t status;
    };
    // Three faults in one call: description, name/value and identifier. The description must be
    // the one reported, which sets the order of the first two.
    std::vector<Arg> both = args_with(10, Arg::raw(arg_numeric, 1));
    both[10] = Arg::raw(arg_numeric, 1);
    both[0] = Arg::missing();
    std::vector<Arg> name_value = args_with(11, Arg::raw(arg_numeric, 1));
    name_value[0] = Arg::missing();
    const std::vector<Case> cases = {
        {"description numeric, before the identifier", both, status_description_not_character},
        {"name/value numeric, before the identifier", name_value, status_name_value_not_character},
        {"missing identifier", args_with(1, Arg::missing()), status_missing_id},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Needed because the call with the bad rc did report to the host, and the counts below
        // would still include it.
        host.clear_calls();
        r = module->call("INSERT_HTML", c.args);
        ASSERT_FALSE(r.refused) << r.refusal;
        EXPECT_EQ(r.rc, rc_of(c.status));
        EXPECT_EQ(host.count_calls("host_find_gcb"), 0u);
        // With a usable rc the status is returned there, and the host is not told separately.
        EXPECT_EQ(host.count_calls("host_report_status"), 0u);
    }
    // Stands for every call in this test: none of them may have linked an entry.
    EXPECT_EQ(pkg->first_entry, nullptr);
}

TEST_F(HtmlTest, ModeXTranscodesFilesUrlsTextsTheListAndValues) {
    // Upper-casing makes the transcoding visible and also decides the outcome, because the
    // lower-case keywords and property names below are valid only after it.
    host.control_block().transcoder.mode = host::TranscodeMode::upper_case;
    package *pkg = host.add_package(1);
    HtmlCall c = with_properties<HtmlCall>("companion_file,companion_url,gpath",
                                           {"filename:logo.gif", "logo", "/gp"});
    // The fourth URL comes without a file, so transcoding has to reach it on its own.
    c.files = {"filename:c:\\index.htm", "index", "fileref:two", "", "", "", "", "four.htm"};
    // The line break shows that joining lines and transcoding both apply to a text: the stored
    // result is "ONE TWO".
    c.description = "one\ntwo";
    c.name_value = "k=v";
    size_t live = cb_alloc().live_count();
    ASSERT_EQ(insert(c, 'x').rc, 0.0);
    const html_entry &e = last_entry(pkg);
    EXPECT_EQ(describe_main(e), "file 1:C:\\INDEX.HTM|INDEX");
    EXPECT_EQ(describe(e.second_file), "2:TWO|");
    EXPECT_EQ(describe(e.fourth_file), "0:|FOUR.HTM");
    EXPECT_EQ(text(e.header.description, e.header.description_len), "ONE TWO");
    EXPECT_EQ(text(e.header.name_value, e.header.name_value_len), "K=V");
    EXPECT_THAT(describe_companions(e), ElementsAre("1:LOGO.GIF|LOGO|"));
    EXPECT_EQ(text(e.gpath, e.gpath_len), "/GP");
    // The scratch block belongs to the control block and outlives the call. It is no part of the
    // entry, so it is added apart from the owned blocks.
    size_t scratch = host.control_block().record.scratch ? 1 : 0;
    EXPECT_EQ(cb_alloc().live_count(), live + scratch + owned_blocks(e));
    // Without mode x the lower-case keywords are refused.
    EXPECT_EQ(insert(c).rc, rc_of(status_bad_file_argument));
}

TEST_F(HtmlTest, ATranscodedListIsCopiedForTheScanAndReleased) {
    host.control_block().transcoder.mode = host::TranscodeMode::always_rewrite;
    package *pkg = host.add_package(1);
    const std::string list = "GPATH,COMPANION_FILE,ENCODING";
    // The first pass succeeds; the second fails on the blank companion, in the middle of the list.
    // The copy must be released on both ways out.
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        host.clear_allocator_events();
        HtmlCall c = with_properties<HtmlCall>(list, {"/g", fails ? "" : "FILENAME:a", "utf-8"});
        // The scratch block may first appear during a pass, so it is left out of both measurements
        // to keep them comparable.
        auto without_scratch = [&] {
            return cb_alloc().live_count() - (host.control_block().record.scratch ? 1 : 0);
        };
        size_t live = without_scratch();
        CallResult r = insert(c, 'x');
        EXPECT_EQ(r.rc, fails ? rc_of(status_blank_companion) : 0.0);
        int copies = 0, releases = 0;
        for (const auto &ev : host.allocator_events()) {
            // The copy is recognised by its size, the 29 characters of the list; the values passed
            // here are 2, 10 and 5 long at most. What passes this filter and is not an allocation
            // counts as a release.
            if (ev.size != list.size() || ev.flag != 0) continue;
            (ev.op == host::AllocatorEvent::Op::allocate ? copies : releases)++;
        }
        EXPECT_EQ(copies, 1);
        EXPECT_EQ(releases, 1);
        if (fails) {
            EXPECT_EQ(without_scratch(), live);
        } else {
            // ENCODING is the last name, so its value shows that the scan got through the whole
            // copied list.
            EXPECT_EQ(text(last_entry(pkg).encoding, last_entry(pkg).encoding_len), "utf-8");
        }
    }
}

}  // namespace
}  // namespace tvx::test
