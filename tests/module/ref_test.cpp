// INSERT_REF through the loaded module: the type check, the reference text,
// the texts, and every failure with what it leaves behind.
#include "module_fixture.h"
#include "tavelnix/entry_codes.h"

namespace tvx::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The defaults make a call that succeeds once package 1 exists: a known type, a non-blank
// reference and two blank texts. A test changes just the members it is about, so a failure points
// at that change.
struct RefArgs {
    Arg id = Arg::num(1);
    Arg type = Arg::chars("URL", 12);
    std::string reference = "http://example.org/a";
    std::string description = "";
    std::string name_value = "";
};

// The order here is the order in which the routine reads its arguments, with the return code last.
// The numbers are argument widths: a reference longer than 64 or a text longer than 80 would not
// fit, so widen them here before testing longer ones.
std::vector<Arg> ref_arguments(const RefArgs &a) {
    return {a.id,
            a.type,
            Arg::chars(a.reference, 64),
            Arg::chars(a.description, 80),
            Arg::chars(a.name_value, 80),
            Arg::rc()};
}

// Fixing the entry type as ref_entry lets last_entry() hand back the reference members without a
// cast in the tests.
class RefTest : public InsertTest<ref_entry> {
protected:
    CallResult insert(const RefArgs &a, uint8_t mode = 0) {
        return call("INSERT_REF", ref_arguments(a), mode);
    }
};

TEST_F(RefTest, AFullCallAppendsATypedReferenceBehindTheEntriesThere) {
    package *pkg = host.add_package(1);
    // Two entries go in first, so the call under test has to walk to the end of a list that is not
    // empty. Their order also shows that the second did not replace or precede the first.
    RefArgs earlier;
    earlier.type = Arg::chars("TEXT", 8);
    earlier.reference = "first";
    ASSERT_EQ(insert(earlier).rc, 0.0);
    earlier.reference = "second";
    ASSERT_EQ(insert(earlier).rc, 0.0);

    RefArgs a;
    a.type = Arg::chars("SQLVIEW", 16);
    a.reference = "  lib.view where x\n  ";
    // The pair \r\n has to become one blank, not two, while the lone \n of the next text becomes
    // one blank as well.
    a.description = "a view\r\nover two lines";
    a.name_value = "k=v\nk2=v2";
    // Forgets the calls of the two earlier inserts, so that the log count at the end belongs to
    // the third one alone.
    host.clear_calls();
    CallResult r = insert(a);
    EXPECT_EQ(r.rc, 0.0);

    auto entries = host::entries_of(pkg);
    ASSERT_EQ(entries.size(), 3u);
    std::vector<std::string> order;
    for (const package_entry *e : entries) {
        const ref_entry &re = host::as<ref_entry>(e);
        order.push_back(text(re.ref_text, re.ref_length));
    }
    EXPECT_THAT(order, ElementsAre("first", "second", "  lib.view where x\n"));

    const ref_entry &e = host::as<ref_entry>(entries[2]);
    // The size is pinned as a number rather than with sizeof, so a changed structure layout fails
    // here instead of changing both sides alike.
    EXPECT_EQ(cb_alloc().size_of(&e), 108u);
    EXPECT_EQ(e.header.next, nullptr);
    EXPECT_EQ(e.header.entry_type, entry_ref);
    EXPECT_EQ(e.header.header_constant, entry_header_constant);
    EXPECT_EQ(e.header.owner, pkg);
    EXPECT_EQ(e.ref_type, TVX_REF_TYPE_SQLVIEW);
    // The reference keeps its leading blanks and line break: only trailing
    // blanks go, and it owns a block of exactly its length.
    EXPECT_EQ(e.ref_length, 19);
    // Worked out: two blanks, "lib.view", a blank, "where", a blank, "x" and the line break are
    // 2+8+1+5+1+1+1 = 19 bytes. Trimming stops at the line break because it is not a blank, and
    // the two blanks given after it are gone.
    EXPECT_EQ(cb_alloc().size_of(e.ref_text), 19u);
    // Both texts are made one line.
    EXPECT_EQ(text(e.header.description, e.header.description_len), "a view over two lines");
    EXPECT_EQ(text(e.header.name_value, e.header.name_value_len), "k=v k2=v2");
    EXPECT_EQ(e.header.mime_type, nullptr);
    EXPECT_EQ(e.header.mime_type_len, 0);
    EXPECT_EQ(e.header.terminated_text, nullptr);
    EXPECT_EQ(e.header.extra_block, nullptr);
    EXPECT_EQ(e.header.extra_block_size, 0);
    EXPECT_EQ(e.header.properties, nullptr);
    EXPECT_THAT(std::vector<uint8_t>(e.header.reserved_56, e.header.reserved_56 + 40),
                ::testing::Each(0));
    // A success records no message and writes nothing to the log.
    EXPECT_EQ(host.main_task().instance(), nullptr);
    EXPECT_EQ(host.count_calls("host_log_write"), 0u);
}

// Each type name gives its code only when written exactly as in the table;
// every other non-blank type is refused after one log write.
TEST_F(RefTest, TypeNamesMatchByLengthAndBytesAsGiven) {
    // A code of 0 marks a refused type, so the status is read just for those rows. The number of
    // compares shows that rows of another length are passed over without looking at their bytes.
    struct Case {
        std::string type;
        int width;
        int32_t code;     // 0: refused
        uint32_t status;  // when refused
        size_t compares;  // host_memcmp calls: one per table row of the same length tried
    };
    // The compare counts depend on the order of the type table. Among the four-byte names HTML is
    // found at the first compare, TEXT at the second, MDDB at the third and DMDB at the fourth, so
    // an unknown four-byte name such as "URLS" costs 4. "UR" costs 0 because no row has two bytes,
    // and "HTML\tX" costs 1 because BINARY also has six. Adding or moving a table row changes
    // these numbers.
    const std::vector<Case> cases = {
        {"HTML", 4, TVX_REF_TYPE_HTML, 0, 1},      {"DATASET", 7, TVX_REF_TYPE_DATASET, 0, 1},
        {"TEXT", 8, TVX_REF_TYPE_TEXT, 0, 2},      {"BINARY", 6, TVX_REF_TYPE_BINARY, 0, 1},
        {"MDDB", 4, TVX_REF_TYPE_MDDB, 0, 3},      {"DMDB", 4, TVX_REF_TYPE_DMDB, 0, 4},
        {"FDB", 3, TVX_REF_TYPE_FDB, 0, 1},        {"SQLVIEW", 7, TVX_REF_TYPE_SQLVIEW, 0, 2},
        {"URL", 3, TVX_REF_TYPE_URL, 0, 2},        {"URL", 40, TVX_REF_TYPE_URL, 0, 2},
        {" URL", 8, 0, status_bad_ref_type, 4},    {"url", 8, 0, status_bad_ref_type, 2},
        {"Html", 8, 0, status_bad_ref_type, 4},    {"UR", 8, 0, status_bad_ref_type, 0},
        {"URLS", 8, 0, status_bad_ref_type, 4},    {"DATASETS", 8, 0, status_bad_ref_type, 0},
        {"HTML\tX", 8, 0, status_bad_ref_type, 1}, {"", 8, 0, status_blank_ref_type, 0},
        {"", 0, 0, status_blank_ref_type, 0},
    };
    package *pkg = host.add_package(1);
    for (const auto &c : cases) {
        SCOPED_TRACE("'" + c.type + "' in " + std::to_string(c.width));
        RefArgs a;
        a.type = Arg::chars(c.type, c.width);
        a.reference = "";
        // Accepted types leave their entries in the shared package, so both baselines are taken
        // afresh for each case.
        size_t before = host::entries_of(pkg).size();
        size_t live = cb_alloc().live_count();
        host.clear_calls();
        CallResult r = insert(a);
        EXPECT_EQ(host.count_calls("host_memcmp"), c.compares);
        // Accepted types end here; what follows holds for refused ones: a message, no new entry
        // and no block left over.
        if (c.code != 0) {
            EXPECT_EQ(r.rc, 0.0);
            EXPECT_EQ(last_entry(pkg).ref_type, c.code);
            EXPECT_EQ(host.count_calls("host_log_write"), 0u);
            continue;
        }
        EXPECT_EQ(r.rc, rc_of(c.status));
        EXPECT_EQ(message_of(host.main_task())->message_code, message_code_of(c.status));
        EXPECT_EQ(host::entries_of(pkg).size(), before);
        EXPECT_EQ(cb_alloc().live_count(), live);
        auto logs = host.calls_named("host_log_write");
        // A blank type is refused with a message but without a log write, so there are no pieces
        // to inspect.
        if (c.status == status_blank_ref_type) {
            EXPECT_THAT(logs, IsEmpty());
            continue;
        }
        // Two pieces: the trimmed length as a 4-byte word, then the text.
        ASSERT_EQ(logs.size(), 1u);
        // The names in the table carry no trailing blanks, so their size is also the trimmed
        // length. Leading blanks count: " URL" gives 4.
        const int32_t n = static_cast<int32_t>(c.type.size());
        ASSERT_EQ(logs[0].args.size(), 5u);
        // The first argument is the number of pieces, the third the length of the first piece and
        // the fifth the length of the second. For "UR" they are 2, 4 and 2.
        EXPECT_EQ(logs[0].args[0], 2u);
        EXPECT_EQ(logs[0].args[2], 4u);
        EXPECT_EQ(logs[0].args[4], static_cast<uint32_t>(n));
        ASSERT_EQ(logs[0].texts.size(), 2u);
        // The length is logged as its raw bytes in memory, not as digits, hence the comparison
        // with the bytes of n.
        EXPECT_EQ(logs[0].texts[0], std::string(reinterpret_cast<const char *>(&n), 4));
        EXPECT_EQ(logs[0].texts[1], c.type);
    }
}

TEST_F(RefTest, BlankAndOtherReferenceTextsAreKeptWithoutTrailingBlanks) {
    struct Case {
        std::string given;
        std::string stored;  // empty: no block
    };
    // The last row fills the 64-byte argument with blanks and must end up like the empty text: a
    // successful insert with no block. The line break inside a reference stays, unlike in a
    // description.
    const std::vector<Case> cases = {
        {"https://example.org/x?y=1", "https://example.org/x?y=1"},
        {"  two leading", "  two leading"},
        {"trailing    ", "trailing"},
        {"line\none", "line\none"},
        {"", ""},
        {std::string(64, ' '), ""},
    };
    package *pkg = host.add_package(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        size_t live = cb_alloc().live_count();
        RefArgs a;
        a.reference = c.given;
        ASSERT_EQ(insert(a).rc, 0.0);
        const ref_entry &e = last_entry(pkg);
        EXPECT_EQ(text(e.ref_text, e.ref_length), c.stored);
        EXPECT_EQ(e.ref_length, static_cast<int32_t>(c.stored.size()));
        if (c.stored.empty()) {
            EXPECT_EQ(e.ref_text, nullptr);
            EXPECT_EQ(cb_alloc().live_count(), live + 1);  // the entry alone
        } else {
            EXPECT_EQ(cb_alloc().size_of(e.ref_text), c.stored.size());
            // Entry and reference text make two blocks; the default description and name/value are
            // blank and add none.
            EXPECT_EQ(cb_alloc().live_count(), live + 2);
        }
    }
}

TEST_F(RefTest, BlankTextsLeaveNoBlocks) {
    package *pkg = host.add_package(1);
    RefArgs a;
    a.description = "   ";
    // Line breaks count as blanks in this text, so breaks and blanks alone leave nothing to store.
    // A reference would keep its breaks.
    a.name_value = "\n \n";
    ASSERT_EQ(insert(a).rc, 0.0);
    const ref_entry &e = last_entry(pkg);
    EXPECT_EQ(e.header.description, nullptr);
    EXPECT_EQ(e.header.description_len, 0);
    EXPECT_EQ(e.header.name_value, nullptr);
    EXPECT_EQ(e.header.name_value_len, 0);
}

// Checks run in order: identifier, package, type; the first failure wins and
// nothing of the call is left anywhere.
TEST_F(RefTest, FailuresBeforeTheEntryLeaveEverythingAsItWas) {
    // Besides the status, a case pins how far the call got: how often it looked for the control
    // block and how often it wrote to the log.
    struct Case {
        const char *what;
        std::function<void(host::Host &)> arrange;
        RefArgs args;
        uint32_t status;
        size_t lookups;
        size_t logs;
    };
    // The description is not blank, so a call that copied texts before checking the type would
    // have a block to leave behind.
    auto args = [](Arg id, std::string type) {
        RefArgs a;
        a.id = id;
        a.type = Arg::chars(type, 12);
        a.description = "d";
        return a;
    };
    auto one_package = [](host::Host &h) { h.add_package(1); };
    // Most rows combine two faults, and the status tells which check came first. A missing
    // identifier is refused with no lookup at all, and the one log write belongs to the unknown
    // type, which is reached when the package has been found.
    const std::vector<Case> cases = {
        {"missing identifier before a bad type", one_package, args(Arg::missing(), "NOPE"),
         status_missing_id, 0, 0},
        {"missing identifier before a blank type", one_package, args(Arg::missing(), ""),
         status_missing_id, 0, 0},
        {"no control block before a bad type", [](host::Host &h) { h.remove_control_block(); },
         args(Arg::num(1), "NOPE"), status_not_found, 1, 0},
        {"unknown package before a bad type", one_package, args(Arg::num(2), "NOPE"), status_not_found,
         1, 0},
        {"blank type", one_package, args(Arg::num(1), ""), status_blank_ref_type, 1, 0},
        {"unknown type", one_package, args(Arg::num(1), "LINK"), status_bad_ref_type, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a host of its own, because one of them removes the control block and
        // because a message from an earlier case would hide a missing one.
        LoadedHost own;
        ASSERT_TRUE(own.module) << own.error;
        host::Host &h = own.host;
        c.arrange(h);
        // Without a control block there is no allocator to count. The zero is then just a filler,
        // as the comparison below has the same condition.
        const size_t live = h.has_control_block() ? h.control_block().allocator->live_count() : 0;
        h.clear_calls();
        h.fault_plan().clear();
        CallResult r = own.module->call("INSERT_REF", ref_arguments(c.args));
        EXPECT_EQ(r.rc, rc_of(c.status));
        EXPECT_EQ(h.count_calls("host_find_gcb"), c.lookups);
        EXPECT_EQ(h.count_calls("host_log_write"), c.logs);
        ASSERT_NE(h.main_task().instance(), nullptr);
        EXPECT_EQ(h.main_task().instance()->message->message_code, message_code_of(c.status));
        if (h.has_control_block()) {
            // The failure has just made the task's message record, yet this count must not move:
            // that record does not come from the control block's allocator.
            EXPECT_EQ(h.control_block().allocator->live_count(), live);
        }
        expect_packages_empty(h);
    }
}

TEST_F(RefTest, ModeXTranscodesTheTextsButNeverTheType) {
    // Upper-casing makes transcoding visible: a text that went through it is in capitals, one that
    // did not is unchanged.
    host.control_block().transcoder.mode = host::TranscodeMode::upper_case;
    package *pkg = host.add_package(1);
    RefArgs a;
    a.reference = "http://example.org/a";
    a.description = "a description";
    a.name_value = "k=v";
    ASSERT_EQ(insert(a, 'x').rc, 0.0);
    const ref_entry &e = last_entry(pkg);
    EXPECT_EQ(text(e.ref_text, e.ref_length), "HTTP://EXAMPLE.ORG/A");
    EXPECT_EQ(text(e.header.description, e.header.description_len), "A DESCRIPTION");
    EXPECT_EQ(text(e.header.name_value, e.header.name_value_len), "K=V");

    // Without mode x nothing is transcoded.
    ASSERT_EQ(insert(a).rc, 0.0);
    const ref_entry &plain = last_entry(pkg);
    EXPECT_EQ(text(plain.ref_text, plain.ref_length), "http://example.org/a");
    EXPECT_EQ(text(plain.header.description, plain.header.description_len), "a description");

    // The type is compared as the program wrote it, even in mode x.
    a.type = Arg::chars("url", 8);
    host.clear_calls();
    EXPECT_EQ(insert(a, 'x').rc, rc_of(status_bad_ref_type));
    EXPECT_EQ(host.count_calls("host_transcode"), 0u);
    EXPECT_EQ(host::entries_of(pkg).size(), 2u);
}

TEST_F(RefTest, ModeXTranscodesOnlyNonBlankTextsAndAShortenedReferenceGetsAnExactBlock) {
    package *pkg = host.add_package(1);
    RefArgs a;
    // Two accented letters of two bytes each become one byte each, so 12 bytes shrink to 10. When
    // editing, note that a hex escape runs on as long as hex digits follow; here a slash and an
    // "m" end it.
    a.reference = "caf\xc3\xa9/cr\xc3\xa8me";
    host.clear_calls();
    ASSERT_EQ(insert(a, 'x').rc, 0.0);
    EXPECT_EQ(host.count_calls("host_transcode"), 1u);  // blank description and name/value
    const ref_entry &e = last_entry(pkg);
    EXPECT_EQ(text(e.ref_text, e.ref_length), "caf\xe9/cr\xe8me");
    EXPECT_EQ(cb_alloc().size_of(e.ref_text), 10u);

    // A reference that transcodes to nothing owns no block.
    host.control_block().transcoder.mode = host::TranscodeMode::to_nothing;
    // The text has to be non-blank to reach the transcoder at all. The insert still succeeds and
    // the entry keeps its type; just the reference is absent, as if it had been blank.
    a.reference = "vanishes";
    ASSERT_EQ(insert(a, 'x').rc, 0.0);
    const ref_entry &gone = last_entry(pkg);
    EXPECT_EQ(gone.ref_text, nullptr);
    EXPECT_EQ(gone.ref_length, 0);
    EXPECT_EQ(gone.ref_type, TVX_REF_TYPE_URL);
}

}  // namespace
}  // namespace tvx::test
