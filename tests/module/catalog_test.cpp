// INSERT_CATALOG through the loaded module: the two names, the texts, and
// every failure with what it leaves behind.
#include "module_fixture.h"

namespace tvx::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs INSERT_CATALOG on a simulated host and reads back the entry it hangs on a package. A test
// fills a CatalogArgs, the fixture's insert turns it into the routine's positional arguments, and
// the test then compares the return code, the package's entry list, the host calls recorded and
// the blocks still live in the control block's allocator. Those records build up over calls, so a
// test clears or samples them just before the insert it measures. Refused calls must show their
// status in both the return code and the task's message, and leave list and live blocks as they
// were.
struct CatalogArgs {
    Arg id = Arg::num(1);
    std::string library = "USERLIB";
    std::string catalog = "PROFILE";
    std::string description = "";
    std::string name_value = "";
};

// The order here is the routine's positional order, with the return code last. The catalog name
// gets 64 characters, more than the 34 bytes an entry can hold, so that the 35- and 60-character
// names used below reach the routine whole and are refused there.
std::vector<Arg> catalog_arguments(const CatalogArgs &a) {
    return {a.id,
            Arg::chars(a.library, 16),
            Arg::chars(a.catalog, 64),
            Arg::chars(a.description, 80),
            Arg::chars(a.name_value, 80),
            Arg::rc()};
}

class CatalogTest : public InsertTest<catalog_entry> {
protected:
    // Mode 0 keeps names and texts as given; the tests pass 'x' to have them transcoded first.
    CallResult insert(const CatalogArgs &a, uint8_t mode = 0) {
        return call("INSERT_CATALOG", catalog_arguments(a), mode);
    }

    // Built from the stored length and not up to a zero byte, because a name of 34 characters
    // fills the field and leaves no room for a terminator.
    static std::string name_of(const catalog_entry &e) {
        return std::string(e.member_name, static_cast<size_t>(e.member_name_length));
    }
};

TEST_F(CatalogTest, AFullCallAppendsTheCatalogBehindTheEntriesThere) {
    package *pkg = host.add_package(1);
    // Two entries are needed: with them in place, the order FIRST, SECOND, Lookups_2 tells an
    // append at the tail from an insert at the head or right behind the first entry.
    for (const char *name : {"FIRST", "SECOND"}) {
        CatalogArgs earlier;
        earlier.catalog = name;
        ASSERT_EQ(insert(earlier).rc, 0.0);
    }
    CatalogArgs a;
    a.library = "MAPS";
    a.catalog = "Lookups_2";
    // The pair \r\n must come out as one blank, not two; the single \n in the name/value text also
    // becomes a blank.
    a.description = "the lookups\r\nof the maps";
    a.name_value = "owner=me\nkind=fmt";
    // Drops the calls recorded for the two earlier entries, so that the single name check counted
    // below belongs to this insert.
    host.clear_calls();
    EXPECT_EQ(insert(a).rc, 0.0);

    auto entries = host::entries_of(pkg);
    ASSERT_EQ(entries.size(), 3u);
    std::vector<std::string> order;
    for (const package_entry *e : entries) order.push_back(name_of(host::as<catalog_entry>(e)));
    EXPECT_THAT(order, ElementsAre("FIRST", "SECOND", "Lookups_2"));

    const catalog_entry &e = host::as<catalog_entry>(entries[2]);
    EXPECT_EQ(cb_alloc().size_of(&e), 144u);
    EXPECT_EQ(e.header.next, nullptr);
    EXPECT_EQ(e.header.entry_type, entry_catalog);
    EXPECT_EQ(e.header.header_constant, entry_header_constant);
    EXPECT_EQ(e.header.owner, pkg);
    EXPECT_EQ(e.catalog_fixed, catalog_fixed_value);
    // The library name is padded with blanks to eight bytes and has no terminator, so the string
    // is built with an explicit length.
    EXPECT_EQ(std::string(e.libname, 8), "MAPS    ");
    EXPECT_EQ(e.member_name_length, 9);
    // Unlike the library name, the catalog name is padded with zero bytes: "Lookups_2" takes bytes
    // 0 to 8 and the rest must be zero.
    for (size_t k = 9; k < sizeof e.member_name; ++k) EXPECT_EQ(e.member_name[k], 0) << k;
    EXPECT_EQ(text(e.header.description, e.header.description_len), "the lookups of the maps");
    EXPECT_EQ(text(e.header.name_value, e.header.name_value_len), "owner=me kind=fmt");
    EXPECT_EQ(e.header.mime_type, nullptr);
    EXPECT_EQ(e.header.mime_type_len, 0);
    EXPECT_EQ(e.header.terminated_text, nullptr);
    EXPECT_EQ(e.header.extra_block, nullptr);
    EXPECT_EQ(e.header.extra_block_size, 0);
    EXPECT_EQ(e.header.properties, nullptr);
    EXPECT_THAT(std::vector<uint8_t>(e.header.reserved_56, e.header.reserved_56 + 40),
                ::testing::Each(0));
    // The host checked the name once, as stored; the entry owns only its texts.
    auto checks = host.calls_named("host_check_name");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].args[0], 0u);
    // The third argument is the length of the name without the blanks that pad it: 9 for
    // "Lookups_2".
    EXPECT_EQ(checks[0].args[2], 9u);
    EXPECT_THAT(checks[0].texts, ElementsAre("Lookups_2"));
    // Successful calls leave no instance on the task; the failure tests find their message through
    // that pointer.
    EXPECT_EQ(host.main_task().instance(), nullptr);
}

// How the library name is stored is checked for every routine that has one
// (every_routine_test.cpp); here, that the host checks the catalog name alone.
TEST_F(CatalogTest, OnlyTheCatalogNameIsCheckedNotTheLibraryName) {
    package *pkg = host.add_package(1);
    // A name with a blank and an exclamation mark, and a blank one. A second check, made for the
    // library name, would raise the count below to 2.
    for (const char *given : {"no check!", ""}) {
        CatalogArgs a;
        a.library = given;
        host.clear_calls();
        EXPECT_EQ(insert(a).rc, 0.0) << given;
        EXPECT_EQ(host.count_calls("host_check_name"), 1u) << given;  // the catalog name's
        EXPECT_NE(pkg->first_entry, nullptr);
    }
}

// The catalog name is checked by the host as given (trailing blanks off) and
// stored only when it fits the entry's 34 bytes.
TEST_F(CatalogTest, CatalogNameIsCheckedAndStoredAsGivenOrRefused) {
    struct Case {
        const char *what;
        std::string given;
        uint32_t status;
        std::optional<std::string> checked;  // what host_check_name saw; none: not called
    };
    // 34 characters is the longest name that fits and 35 the shortest that does not, so the two
    // cases sit on either side of the limit.
    const std::string room(34, 'c');
    const std::string beyond = "c" + room;
    const std::vector<Case> cases = {
        {"plain", "PROFILE", 0, "PROFILE"},
        {"trailing blanks dropped", "PROFILE     ", 0, "PROFILE"},
        {"case kept", "myCat", 0, "myCat"},
        {"blank: no check", "", 0, std::nullopt},
        {"fills the room", room, 0, room},
        {"accepted by the host but beyond the room", beyond, status_bad_name, beyond},
        {"refused by the host", "BAD NAME", status_bad_name, "BAD NAME"},
        {"leading blank reaches the host", " LEAD", status_bad_name, " LEAD"},
    };
    host.settings().check_name_max = 64;  // so that only the room refuses the long name
    package *pkg = host.add_package(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CatalogArgs a;
        a.catalog = c.given;
        // Not blank, so that a refused call which had stored this text without releasing it would
        // show up in the live block count.
        a.description = "kept out when refused";
        // Both baselines are taken anew for each case, because the accepted names before it have
        // added entries to the same package.
        const size_t before = host::entries_of(pkg).size();
        const size_t live = cb_alloc().live_count();
        host.clear_calls();
        CallResult r = insert(a);
        auto checks = host.calls_named("host_check_name");
        if (c.checked) {
            ASSERT_EQ(checks.size(), 1u);
            EXPECT_THAT(checks[0].texts, ElementsAre(*c.checked));
            EXPECT_EQ(checks[0].args[2], c.checked->size());
        } else {
            EXPECT_THAT(checks, IsEmpty());
        }
        if (c.status != 0) {
            // A name the host refuses and one that is too long for the entry end in the same
            // status; only the cases' recorded check shows that the host saw both.
            EXPECT_EQ(r.rc, rc_of(c.status));
            EXPECT_EQ(message_of(host.main_task())->message_code, message_code_of(c.status));
            EXPECT_EQ(host::entries_of(pkg).size(), before);
            EXPECT_EQ(cb_alloc().live_count(), live);
            // A refused call added nothing, so the last entry would be one left by an earlier
            // case.
            continue;
        }
        ASSERT_EQ(r.rc, 0.0);
        const catalog_entry &e = last_entry(pkg);
        // Without a host check the name was blank, and what is stored is then a name of length 0.
        const std::string stored = c.checked.value_or("");
        EXPECT_EQ(name_of(e), stored);
        EXPECT_EQ(e.catalog_fixed, catalog_fixed_value);
        // For "PROFILE" this looks at bytes 7 onwards; for the 34-character name there is nothing
        // left to look at.
        for (size_t k = stored.size(); k < sizeof e.member_name; ++k) {
            EXPECT_EQ(e.member_name[k], 0) << k;
        }
    }
    EXPECT_THAT(host.check(), IsEmpty());
}

TEST_F(CatalogTest, BlankTextsLeaveNoBlocks) {
    package *pkg = host.add_package(1);
    CatalogArgs a;
    a.description = "   ";
    // Line breaks count as blanks here, so a text made of nothing else is treated like the
    // description of three blanks: null pointer, length 0.
    a.name_value = "\n \n";
    const size_t live = cb_alloc().live_count();
    ASSERT_EQ(insert(a).rc, 0.0);
    const catalog_entry &e = last_entry(pkg);
    EXPECT_EQ(e.header.description, nullptr);
    EXPECT_EQ(e.header.description_len, 0);
    EXPECT_EQ(e.header.name_value, nullptr);
    EXPECT_EQ(e.header.name_value_len, 0);
    // The one new block is the entry itself, which also holds both names.
    EXPECT_EQ(cb_alloc().live_count(), live + 1);
}

TEST_F(CatalogTest, LookupFailuresComeFirstAndLeaveEverythingAsItWas) {
    struct Case {
        const char *what;
        std::function<void(host::Host &)> arrange;
        Arg id;
        uint32_t status;
        // How often the host is asked for the control block: not at all when the identifier is
        // missing, since that is refused first, and once otherwise.
        size_t lookups;
    };
    auto one_package = [](host::Host &h) { h.add_package(1); };
    const std::vector<Case> cases = {
        {"missing identifier", one_package, Arg::missing(), status_missing_id, 0},
        {"no control block", [](host::Host &h) { h.remove_control_block(); }, Arg::num(1),
         status_not_found, 1},
        {"control block without packages", [](host::Host &h) { h.control_block(); }, Arg::num(1),
         status_not_found, 1},
        {"unknown package", one_package, Arg::num(2), status_not_found, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own host and module, because arranging one may take the control block
        // away, which would spoil the cases after it.
        LoadedHost own;
        ASSERT_TRUE(own.module) << own.error;
        host::Host &h = own.host;
        c.arrange(h);
        h.clear_calls();
        h.clear_allocator_events();
        CatalogArgs a;
        a.id = c.id;
        a.catalog = "BAD NAME";  // never reached
        CallResult r = own.module->call("INSERT_CATALOG", catalog_arguments(a));
        EXPECT_EQ(r.rc, rc_of(c.status));
        EXPECT_EQ(h.count_calls("host_find_gcb"), c.lookups);
        EXPECT_EQ(h.count_calls("host_check_name"), 0u);
        // No entry was asked for: the control block's allocator saw nothing.
        for (const auto &ev : h.allocator_events()) EXPECT_NE(ev.owner, "control block");
        // The instance absent after a successful call must exist here, since it carries the
        // message.
        EXPECT_EQ(h.main_task().instance()->message->message_code, message_code_of(c.status));
        expect_packages_empty(h);
    }
}

TEST_F(CatalogTest, ModeXTranscodesBothNamesAndTheTexts) {
    host.control_block().transcoder.mode = host::TranscodeMode::upper_case;
    package *pkg = host.add_package(1);
    CatalogArgs a;
    a.library = "templibrary";
    a.catalog = "lookups";
    a.description = "a description";
    a.name_value = "k=v";
    host.clear_calls();
    ASSERT_EQ(insert(a, 'x').rc, 0.0);
    const catalog_entry &e = last_entry(pkg);
    // "templibrary" has eleven characters, of which the first eight are kept after the change to
    // upper case.
    EXPECT_EQ(std::string(e.libname, 8), "TEMPLIBR");
    EXPECT_EQ(name_of(e), "LOOKUPS");
    EXPECT_EQ(text(e.header.description, e.header.description_len), "A DESCRIPTION");
    EXPECT_EQ(text(e.header.name_value, e.header.name_value_len), "K=V");
    // The host checks the name transcoding made.
    auto checks = host.calls_named("host_check_name");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_THAT(checks[0].texts, ElementsAre("LOOKUPS"));

    // Without mode x the names and texts are kept as given.
    ASSERT_EQ(insert(a).rc, 0.0);
    // The transcoder is still set to upper case, so the lower-case result shows that the mode byte
    // alone decides. The earlier reference e still refers to the first entry.
    const catalog_entry &plain = last_entry(pkg);
    EXPECT_EQ(std::string(plain.libname, 8), "templibr");
    EXPECT_EQ(name_of(plain), "lookups");
    EXPECT_EQ(text(plain.header.description, plain.header.description_len), "a description");
}

// Cutting to eight bytes has to follow transcoding. In the first case the input is nine bytes, the
// last two forming one character; cut first, it would lose half of that character, while
// transcoded first it is exactly eight bytes. The second shrinks from six bytes to five and gets
// three blanks.
TEST_F(CatalogTest, ModeXCutsTheTranscodedLibraryNameAndSkipsBlankValues) {
    package *pkg = host.add_package(1);
    struct Case {
        std::string library;
        std::string stored;
    };
    const std::vector<Case> cases = {
        // Nine bytes that transcode to eight all fit.
        {"ABCDEFG\xc3\xa9", "ABCDEFG\xe9"},
        {"caf\xc3\xa9s", "caf\xe9s   "},
        {"", "        "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.library);
        CatalogArgs a;
        a.library = c.library;
        // Left blank, as the two texts are by default, so that a transcoding counted below can
        // only be the library name's.
        a.catalog = "";
        host.clear_calls();
        ASSERT_EQ(insert(a, 'x').rc, 0.0);
        EXPECT_EQ(std::string(last_entry(pkg).libname, 8), c.stored);
        // Blank values are not transcoded: only a non-blank library name is.
        EXPECT_EQ(host.count_calls("host_transcode"), c.library.empty() ? 0u : 1u);
    }
}

// The catalog name is handled, and checked, before the library name is
// looked at: a refused or untranscodable catalog name means the library
// name is never transcoded.
TEST_F(CatalogTest, ModeXCatalogNameFailuresComeBeforeTheLibraryName) {
    struct Case {
        const char *what;
        host::TranscodeMode transcoder;
        bool fail_scratch;
        uint32_t status;
        size_t checks;
    };
    const std::vector<Case> cases = {
        {"refused after transcoding", host::TranscodeMode::always_rewrite, false, status_bad_name, 1},
        {"transcoded to nothing", host::TranscodeMode::to_nothing, false, status_bad_name, 1},
        {"scratch buffer cannot grow", host::TranscodeMode::always_rewrite, true, status_no_memory, 0},
    };
    package *pkg = host.add_package(1);
    // This call is refused for its missing identifier, so it adds no entry, but it leaves an
    // instance on the task. That is then in place before live blocks are counted and an allocation
    // is made to fail.
    CatalogArgs warm;
    warm.id = Arg::missing();
    insert(warm);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        host.control_block().transcoder.mode = c.transcoder;
        CatalogArgs a;
        a.catalog = "BAD NAME";
        // Not blank, so it would be transcoded if it were reached, and the count below would be 2
        // instead of 1.
        a.library = "LIB";
        a.description = "not reached";
        // The scratch buffer stays with the control block after a call, so it is left out of both
        // counts. If the first case creates it, the live count goes from N to N + 1, and N + 1 - 1
        // still equals N.
        const size_t scratch = host.control_block().record.scratch ? 1 : 0;
        const size_t live = cb_alloc().live_count() - scratch;
        host.clear_calls();
        if (c.fail_scratch) {
            // Beyond the buffer grown so far, so it has to grow.
            a.catalog = std::string(60, 'n');
            host.fault_plan().fail_nth(2);
        }
        CallResult r = insert(a, 'x');
        // Cleared straight after the call, so that the planned failure cannot hit a later
        // allocation.
        host.fault_plan().clear();
        EXPECT_EQ(r.rc, rc_of(c.status));
        // With the failed allocation the call ends before the host is asked to transcode, and so
        // before the name check too.
        EXPECT_EQ(host.count_calls("host_transcode"), c.fail_scratch ? 0u : 1u);
        EXPECT_EQ(host.count_calls("host_check_name"), c.checks);
        EXPECT_EQ(pkg->first_entry, nullptr);
        const size_t scratch_after = host.control_block().record.scratch ? 1 : 0;
        EXPECT_EQ(cb_alloc().live_count() - scratch_after, live);
    }
    EXPECT_THAT(host.check(), IsEmpty());
}

}  // namespace
}  // namespace tvx::test
