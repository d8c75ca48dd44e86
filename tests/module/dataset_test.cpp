// INSERT_DATASET through the loaded module: names, texts, every property
// and every failure with what it leaves behind.
#include "module_fixture.h"
#include "tavelnix/entry_codes.h"

namespace tvx::test {
namespace {

using ::testing::IsEmpty;

// The defaults describe a call that succeeds once package 1 exists, so each test sets just the
// parts it is about. Blank description and name/value texts also keep the block counts low, since
// neither then takes a block.
struct DatasetCall {
    // Held as an Arg, not a number, so that a failure case can put Arg::missing() in its place.
    Arg id = Arg::num(1);
    std::string library = "TEMPLIB";
    std::string member = "SCORES";
    std::string description = "";
    std::string name_value = "";
    std::vector<Arg> rest;  // the property list and its values
};

// Lays the call out in the routine's order: identifier, library, member, description, name/value
// text, rc, then the properties. The widths are chosen wider than what is stored: a 12-byte
// library argument carries the ten characters of REFLIBXYZW to the module, which then has to cut
// them to 8 itself, and 48 bytes let a 35-character member name arrive whole.
std::vector<Arg> args_of(const DatasetCall &c) {
    std::vector<Arg> args = {c.id,
                             Arg::chars(c.library, 12),
                             Arg::chars(c.member, 48),
                             Arg::chars(c.description, 80),
                             Arg::chars(c.name_value, 80),
                             Arg::rc()};
    // The property list becomes argument 7 and its values start at argument 8. With no properties
    // the call ends at rc, which is the six-argument form.
    args.insert(args.end(), c.rest.begin(), c.rest.end());
    return args;
}

// Ties the shared insert fixture to dataset_entry. Tests describe a call with DatasetCall, send it
// through insert() and read the result back with last_entry(), which is meaningful only after an
// insert that succeeded.
class DatasetTest : public InsertTest<dataset_entry> {
protected:
    CallResult insert(const DatasetCall &c, uint8_t mode = 0) {
        return call("INSERT_DATASET", args_of(c), mode);
    }
    // The number of values need not match the number of names in the list: tests pass too few to
    // provoke a refusal and too many to show that the surplus is ignored.
    static DatasetCall props(const std::string &list, const std::vector<std::string> &values) {
        return with_properties<DatasetCall>(list, values);
    }
};

TEST_F(DatasetTest, SixArgumentsMakeAPlainEntryAtTheTail) {
    package *pkg = host.add_package(1);
    DatasetCall first;
    // A name of its own keeps this entry distinct from the second, whose member stays SCORES, so
    // reading the wrong end of the chain shows up in the member name check below.
    first.member = "FIRST";
    EXPECT_EQ(insert(first).rc, 0.0);
    DatasetCall c;
    c.library = "REFLIBXYZW";
    c.description = "line one\nline two";
    c.name_value = "a=1\nb=2";
    EXPECT_EQ(insert(c).rc, 0.0);
    // The order matters: the second insert has to be at index 1, and its next pointer is null
    // because nothing follows it.
    auto entries = host::entries_of(pkg);
    ASSERT_EQ(entries.size(), 2u);
    const dataset_entry &e = host::as<dataset_entry>(entries[1]);
    EXPECT_EQ(e.header.entry_type, entry_dataset);
    EXPECT_EQ(e.header.header_constant, entry_header_constant);
    EXPECT_EQ(e.header.owner, pkg);
    EXPECT_EQ(cb_alloc().size_of(&e), 164u);
    // The library name is a fixed field of 8 bytes with no length beside it, so it is compared by
    // width. REFLIBXYZW loses its last two characters.
    EXPECT_EQ(std::string(e.libname, 8), "REFLIBXY");
    EXPECT_EQ(text(e.member_name, e.member_name_length), "SCORES");
    // The line break turns into one blank, so the text keeps its length of 17.
    EXPECT_EQ(text(e.header.description, e.header.description_len), "line one line two");
    // The name/value text keeps its line break.
    EXPECT_EQ(text(e.header.name_value, e.header.name_value_len), "a=1\nb=2");
    // Without a property list these fields must hold zero, and the options pointer null. The
    // entry's block is requested zero-filled, and later readers tell an unset property by these
    // values.
    EXPECT_EQ(e.transformation_type, 0);
    EXPECT_EQ(e.csv_flags, 0u);
    EXPECT_EQ(e.csv_separator, 0);
    EXPECT_EQ(e.protection_flags, 0u);
    EXPECT_EQ(e.dataset_options, nullptr);
    EXPECT_EQ(e.header.next, nullptr);
}

// Only blanks are trailing padding: NULs in front of them stay in the
// texts, in either mode.
TEST_F(DatasetTest, NulsBeforeTheTrailingBlanksStayInTheTexts) {
    host.add_package(1);
    for (const uint8_t mode : {uint8_t{0}, uint8_t{'x'}}) {
        DatasetCall c;
        // The explicit length is needed because a string built from the bare literal would stop at
        // the first NUL and hold just AB. The argument is then 80 bytes wide, and the stored
        // length must come back as 6: not 2, which would mean stopping at a NUL, and not 80, which
        // would mean keeping the padding.
        c.description = std::string("AB\0\0\0\0", 6);
        c.name_value = std::string("k=\0\0\0\0\0\0\0\0", 10);
        ASSERT_EQ(insert(c, mode).rc, 0.0);
        const dataset_entry &e = last_entry();
        EXPECT_EQ(text(e.header.description, e.header.description_len), std::string("AB\0\0\0\0", 6));
        EXPECT_EQ(text(e.header.name_value, e.header.name_value_len), c.name_value);
    }
}

TEST_F(DatasetTest, PropertiesSetTheirFields) {
    // Each case states the expected value of all the property fields, not just the one it sets, so
    // a property that writes into a neighbour's field fails too.
    struct Case {
        const char *what;
        std::string list;
        std::vector<std::string> values;
        int32_t transformation;
        uint32_t csv_flags;
        char separator;
        uint32_t protection;
        // No value means that no options block exists and the pointer is null. An empty string
        // means that a block exists and holds nothing but its NUL.
        std::optional<std::string> options;
    };
    // Names and values pair up by position. In "CSV_FLAG,   TRANSFORMATION_TYPE" with EXTENDED and
    // CSV, the first value goes to the flag and the second to the transformation. Repeated flags
    // are combined with OR, whereas a repeated DATASET_OPTIONS or ALLOW_READ_PROTECTED_MEMBER lets
    // the last value win.
    const std::vector<Case> cases = {
        {"blank list ignores its values", "", {"CSV"}, 0, 0, 0, 0, std::nullopt},
        {"transformation",
         "TRANSFORMATION_TYPE",
         {"CSV"},
         TVX_TRANSFORMATION_CSV,
         0,
         0,
         0,
         std::nullopt},
        {"flags accumulate",
         "CSV_FLAG,CSV_FLAG",
         {"NO_LABELS", "EXTENDED"},
         0,
         TVX_CSV_NO_LABELS | TVX_CSV_EXTENDED,
         0,
         0,
         std::nullopt},
        {"every flag",
         "CSV_FLAG,CSV_FLAG,CSV_FLAG",
         {"NO_VARIABLES", "NO_LABELS", "EXTENDED"},
         0,
         TVX_CSV_NO_VARIABLES | TVX_CSV_NO_LABELS | TVX_CSV_EXTENDED,
         0,
         0,
         std::nullopt},
        {"separator is the first byte", "CSV_SEPARATOR", {";and more"}, 0, 0, ';', 0, std::nullopt},
        {"blank separator", "CSV_SEPARATOR", {""}, 0, 0, ' ', 0, std::nullopt},
        {"read protected",
         "ALLOW_READ_PROTECTED_MEMBER",
         {"YES"},
         0,
         0,
         0,
         TVX_PROTECTION_READ_PROTECTED,
         std::nullopt},
        {"yes then no",
         "ALLOW_READ_PROTECTED_MEMBER,ALLOW_READ_PROTECTED_MEMBER",
         {"YES", "NO"},
         0,
         0,
         0,
         0,
         std::nullopt},
        {"options", "DATASET_OPTIONS", {"rows=(12 to 20)"}, 0, 0, 0, 0, "rows=(12 to 20)"},
        {"blank options keep a one-byte block", "DATASET_OPTIONS", {""}, 0, 0, 0, 0, ""},
        {"options given twice keep the second",
         "DATASET_OPTIONS,DATASET_OPTIONS",
         {"first", "second"},
         0,
         0,
         0,
         0,
         "second"},
        {"blanks after a comma are stepped over",
         "CSV_FLAG,   TRANSFORMATION_TYPE",
         {"EXTENDED", "CSV"},
         TVX_TRANSFORMATION_CSV,
         TVX_CSV_EXTENDED,
         0,
         0,
         std::nullopt},
        {"leading blanks", "  CSV_FLAG", {"EXTENDED"}, 0, TVX_CSV_EXTENDED, 0, 0, std::nullopt},
        {"a comma at the end", "CSV_FLAG,", {"EXTENDED"}, 0, TVX_CSV_EXTENDED, 0, 0, std::nullopt},
        {"values beyond the list are ignored",
         "CSV_FLAG",
         {"EXTENDED", "junk", "more"},
         0,
         TVX_CSV_EXTENDED,
         0,
         0,
         std::nullopt},
        {"value trailing blanks are dropped",
         "TRANSFORMATION_TYPE",
         {"CSV    "},
         TVX_TRANSFORMATION_CSV,
         0,
         0,
         0,
         std::nullopt},
        {"all five",
         "TRANSFORMATION_TYPE,CSV_FLAG,CSV_SEPARATOR,DATASET_OPTIONS,ALLOW_READ_PROTECTED_MEMBER",
         {"CSV", "NO_LABELS", "|", "cols=a b", "YES"},
         TVX_TRANSFORMATION_CSV,
         TVX_CSV_NO_LABELS,
         '|',
         TVX_PROTECTION_READ_PROTECTED,
         "cols=a b"},
    };
    host.add_package(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Entries of earlier cases stay in the package, so the count is taken afresh for each case
        // and compared as a difference.
        size_t live = cb_alloc().live_count();
        CallResult r = insert(props(c.list, c.values));
        // This has to stop the test: after a refused insert, last_entry() would not be this case's
        // entry and the checks below would describe another one.
        ASSERT_EQ(r.rc, 0.0);
        const dataset_entry &e = last_entry();
        EXPECT_EQ(e.transformation_type, c.transformation);
        EXPECT_EQ(e.csv_flags, c.csv_flags);
        EXPECT_EQ(e.csv_separator, c.separator);
        EXPECT_EQ(e.protection_flags, c.protection);
        if (c.options) {
            ASSERT_NE(e.dataset_options, nullptr);
            EXPECT_EQ(text(e.dataset_options, e.dataset_options_len), *c.options);
            // The stored length leaves out the closing NUL but the block includes it: "rows=(12 to
            // 20)" has length 15 in a block of 16 bytes, and blank options have length 0 in a
            // block of 1.
            EXPECT_EQ(e.dataset_options[e.dataset_options_len], 0);
            EXPECT_EQ(cb_alloc().size_of(e.dataset_options), c.options->size() + 1);
            // For options given twice, this count also proves that the block of the first value
            // was released.
            EXPECT_EQ(cb_alloc().live_count(), live + 2);  // the entry and its one options block
        } else {
            EXPECT_EQ(e.dataset_options, nullptr);
            // The blank description and name/value text took no blocks either, so the entry is the
            // one new block.
            EXPECT_EQ(cb_alloc().live_count(), live + 1);
        }
    }
}

// The separator is the value's first byte, and a blank when the value has
// none, whatever its width (none at all included): nothing past the value
// is read, in either mode.
TEST_F(DatasetTest, TheSeparatorComesFromTheValueAloneWhateverItsWidth) {
    struct Case {
        Arg value;
        char separator;
    };
    // The first byte decides even when it is a blank: "  |" gives a blank, not the bar behind it.
    // A tab is not a blank and is kept as it is.
    const Case cases[] = {
        {Arg::chars("", 0), ' '},    {Arg::chars(" ", 1), ' '},  {Arg::chars("    ", 4), ' '},
        {Arg::chars(";", 1), ';'},   {Arg::chars(";,", 2), ';'}, {Arg::chars("  |", 3), ' '},
        {Arg::chars("\t", 1), '\t'},
    };
    host.add_package(1);
    for (const uint8_t mode : {uint8_t{0}, uint8_t{'x'}}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << "width " << c.value.width << " mode " << int(mode));
            DatasetCall call;
            // The value is placed in the call as its own Arg, so that its exact width, zero
            // included, is what the routine receives.
            call.rest = {padded("CSV_SEPARATOR"), c.value};
            ASSERT_EQ(insert(call, mode).rc, 0.0);
            EXPECT_EQ(last_entry().csv_separator, c.separator);
        }
    }
}

TEST_F(DatasetTest, FailuresReleaseTheEntryAndLeaveThePackageUnchanged) {
    struct Case {
        const char *what;
        DatasetCall call;
        uint32_t status;
    };
    auto member = [](std::string m) {
        DatasetCall c;
        c.member = std::move(m);
        return c;
    };
    // Three good values fill arguments 8 to 10 and the numeric one lands at 11. Four names then
    // have four values, so the refusal comes from the kind of the argument and not from a
    // shortage.
    DatasetCall numeric_value =
        props("CSV_FLAG,CSV_FLAG,CSV_FLAG,CSV_FLAG", {"EXTENDED", "EXTENDED", "EXTENDED"});
    numeric_value.rest.push_back(Arg::raw(arg_numeric, 5));  // argument 11: no kind in the table
    DatasetCall missing;
    missing.id = Arg::missing();
    // Some cases differ in one detail to fix which refusal wins. "CSV_FLAG ,CSV_FLAG" with two
    // values is a bad property, but with one value the shortage is reported instead. In the last
    // case DATASET_OPTIONS has already been given its block when BAD is refused, so that block
    // must go along with the entry.
    const std::vector<Case> cases = {
        {"missing identifier", missing, status_missing_id},
        {"name the host refuses", member("BAD NAME"), status_bad_name},
        {"name the host accepts but that does not fit", member(std::string(35, 'a')), status_bad_name},
        {"one name without a value", props("CSV_FLAG", {}), status_property_without_value},
        {"second name without a value", props("CSV_FLAG,CSV_FLAG", {"EXTENDED"}),
         status_property_without_value},
        {"lower-case name", props("csv_flag", {"EXTENDED"}), status_bad_property},
        {"unknown name", props("CSV_FLAGS", {"EXTENDED"}), status_bad_property},
        {"blank before a comma", props("CSV_FLAG ,CSV_FLAG", {"EXTENDED", "EXTENDED"}),
         status_bad_property},
        {"blank before a comma, no value left", props("CSV_FLAG ,CSV_FLAG", {"EXTENDED"}),
         status_property_without_value},
        {"empty name between commas", props("CSV_FLAG,,CSV_FLAG", {"EXTENDED", "EXTENDED"}),
         status_bad_property},
        {"lower-case transformation", props("TRANSFORMATION_TYPE", {"csv"}), status_bad_transformation},
        {"bad csv flag", props("CSV_FLAG", {"NOLABELS"}), status_bad_flag_value},
        {"lower-case yes", props("ALLOW_READ_PROTECTED_MEMBER", {"yes"}), status_bad_flag_value},
        {"numeric value argument", numeric_value, status_property_not_character},
        {"bad value after good ones", props("DATASET_OPTIONS,CSV_FLAG", {"rows=5", "BAD"}),
         status_bad_flag_value},
    };
    host.settings().check_name_max = 64;  // so that only the room refuses the long name
    package *pkg = host.add_package(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The first refusal also creates the task's instance state, but that comes from the task's
        // own allocator and does not move this count.
        size_t live = cb_alloc().live_count();
        expect_refused(insert(c.call), c.status, pkg, live);
    }
    EXPECT_THAT(host.check(), IsEmpty());
}

TEST_F(DatasetTest, MemberNameIsCheckedBeforeTheProperties) {
    host.add_package(1);
    // This list would be refused by itself with status_bad_property, so getting status_bad_name
    // shows which check came first.
    DatasetCall c = props("nonsense", {"x"});
    c.member = "BAD NAME";
    EXPECT_EQ(insert(c).rc, rc_of(status_bad_name));
    auto checks = host.calls_named("host_check_name");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].args[0], 0u);
    // The length handed to the host is that of BAD NAME, 8, without the blanks that fill the
    // 48-byte argument.
    EXPECT_EQ(checks[0].args[2], 8u);
    EXPECT_THAT(checks[0].texts, ::testing::Contains("BAD NAME"));
}

TEST_F(DatasetTest, BlankMemberNameIsAcceptedWithoutTheHostCheck) {
    host.add_package(1);
    DatasetCall c;
    c.member = "";
    EXPECT_EQ(insert(c).rc, 0.0);
    EXPECT_EQ(host.count_calls("host_check_name"), 0u);
    // A blank name is stored with length 0. This holds for a name that is blank as given; one that
    // becomes empty through transcoding takes the other path, tested further down.
    EXPECT_EQ(last_entry().member_name_length, 0);
}

TEST_F(DatasetTest, ModeXTranscodesNamesTextsTheListAndValues) {
    // Upper-casing makes the transcoding visible: the inputs are in lower case, so a value that
    // skipped the transcoder would keep its case.
    host.control_block().transcoder.mode = host::TranscodeMode::upper_case;
    host.add_package(1);
    // Property names and flag values are matched in upper case, so this call can succeed only if
    // the list and its values are transcoded before they are compared.
    DatasetCall c = props("dataset_options,csv_flag", {"rows=(x>1)", "extended"});
    c.library = "templib";
    c.member = "scores";
    c.description = "a description";
    c.name_value = "k=v";
    CallResult r = insert(c, 'x');
    ASSERT_EQ(r.rc, 0.0);
    const dataset_entry &e = last_entry();
    // TEMPLIB has seven characters, so the eighth byte of the field is a blank.
    EXPECT_EQ(std::string(e.libname, 8), "TEMPLIB ");
    EXPECT_EQ(text(e.member_name, e.member_name_length), "SCORES");
    EXPECT_EQ(text(e.header.description, e.header.description_len), "A DESCRIPTION");
    EXPECT_EQ(text(e.header.name_value, e.header.name_value_len), "K=V");
    EXPECT_EQ(text(e.dataset_options, e.dataset_options_len), "ROWS=(X>1)");
    EXPECT_EQ(e.csv_flags, uint32_t{TVX_CSV_EXTENDED});
    // Without mode x the same lower-case list is refused.
    EXPECT_EQ(insert(c).rc, rc_of(status_bad_property));
}

TEST_F(DatasetTest, AMemberNameTranscodedToNothingStillGoesToTheHostCheck) {
    // The argument is not blank, so the shortcut for blank names does not apply. Its six
    // characters become none, and the host is asked about a name of length 0, which it refuses.
    host.control_block().transcoder.mode = host::TranscodeMode::to_nothing;
    package *pkg = host.add_package(1);
    DatasetCall c;
    c.member = "MEMBER";
    EXPECT_EQ(insert(c, 'x').rc, rc_of(status_bad_name));
    auto checks = host.calls_named("host_check_name");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].args[2], 0u);
    EXPECT_EQ(pkg->first_entry, nullptr);
}

TEST_F(DatasetTest, ATranscodedListIsCopiedAndTheCopyReleased) {
    // With each value rewritten, the list comes back in the scratch buffer, which the values
    // transcoded after it use again. The scan therefore needs a copy of the list that outlives
    // those rewrites.
    host.control_block().transcoder.mode = host::TranscodeMode::always_rewrite;
    host.add_package(1);
    // Clears what setting up the package logged, so the events examined below come from the
    // insert.
    host.clear_allocator_events();
    DatasetCall c = props("CSV_FLAG,DATASET_OPTIONS", {"EXTENDED", "rows=10"});
    ASSERT_EQ(insert(c, 'x').rc, 0.0);
    const dataset_entry &e = last_entry();
    EXPECT_EQ(e.csv_flags, uint32_t{TVX_CSV_EXTENDED});
    EXPECT_EQ(text(e.dataset_options, e.dataset_options_len), "rows=10");
    // The list copy: allocated with the list's length and flag 0, released with it.
    bool allocated = false, released = false;
    for (const auto &ev : host.allocator_events()) {
        // The list is 8 + 1 + 15 = 24 characters long. The insert's other blocks do not match: the
        // entry takes 164 bytes, and the options take 8, zero-filled.
        if (ev.size != 24 || ev.flag != 0) continue;
        if (ev.op == host::AllocatorEvent::Op::allocate) allocated = true;
        if (ev.op == host::AllocatorEvent::Op::release) released = true;
    }
    EXPECT_TRUE(allocated);
    EXPECT_TRUE(released);
}

}  // namespace
}  // namespace tvx::test
