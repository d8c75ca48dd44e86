// INSERT_MDDB, INSERT_DMDB, INSERT_FDB and INSERT_SQLVIEW through the loaded
// module, from the program's arguments to the entry in the package and rc.
#include "module_fixture.h"

namespace tvx::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The defaults form a valid call for package 1 with blank texts, so a test names just what it
// changes.
struct MemberArgs {
    Arg id = Arg::num(1);
    std::string library = "REFLIB";
    std::string member = "SCORES";
    std::string description = "";
    std::string name_value = "";
};

// The order is fixed: identifier, library, member, description, name/value, rc. The member
// argument is 64 wide, more than the 46 characters an entry can hold, so a name that is too long
// can reach the module and be refused there.
std::vector<Arg> member_args(const MemberArgs &a) {
    return {a.id,
            Arg::chars(a.library, 16),
            Arg::chars(a.member, 64),
            Arg::chars(a.description, 200),
            Arg::chars(a.name_value, 200),
            Arg::rc()};
}

class LibraryMemberTest : public ModuleTest {
protected:
    // The four routines take the same arguments, so tests of shared behaviour run through
    // INSERT_MDDB unless they name another.
    CallResult insert(const MemberArgs &a, const std::string &routine = "INSERT_MDDB",
                      uint8_t mode = 0) {
        return module->call(routine, member_args(a), mode);
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; at() then
    // throws on an empty package instead of reading past the end.
    const member_entry &only_entry(package *pkg) {
        auto entries = host::entries_of(pkg);
        EXPECT_EQ(entries.size(), 1u);
        return host::as<member_entry>(entries.at(0));
    }
};

TEST_F(LibraryMemberTest, TheFourRoutinesDifferOnlyInEntryType) {
    const std::vector<std::pair<std::string, int32_t>> routines = {{"INSERT_MDDB", entry_mddb},
                                                                   {"INSERT_DMDB", entry_dmdb},
                                                                   {"INSERT_FDB", entry_fdb},
                                                                   {"INSERT_SQLVIEW", entry_sqlview}};
    package *pkg = host.add_package(5);
    MemberArgs a;
    a.id = Arg::num(5);
    a.description = "a cube";
    a.name_value = "k=v";
    // The same arguments go to each routine, so a difference between the entries can come from the
    // routine alone.
    for (const auto &[name, type] : routines) {
        CallResult r = insert(a, name);
        ASSERT_FALSE(r.refused) << r.refusal;
        EXPECT_EQ(r.rc, 0.0) << name;
    }
    auto entries = host::entries_of(pkg);
    // The loop below pairs entry i with routine i, which needs all four entries, in the order of
    // the calls.
    ASSERT_EQ(entries.size(), 4u);
    for (size_t i = 0; i < entries.size(); ++i) {
        const member_entry &e = host::as<member_entry>(entries[i]);
        SCOPED_TRACE(routines[i].first);
        EXPECT_EQ(e.header.entry_type, routines[i].second);
        EXPECT_EQ(e.header.header_constant, entry_header_constant);
        EXPECT_EQ(e.header.owner, pkg);
        EXPECT_EQ(text(e.header.description, e.header.description_len), "a cube");
        EXPECT_EQ(text(e.header.name_value, e.header.name_value_len), "k=v");
        // The library name is a field of eight bytes filled up with blanks and without a length,
        // so it is read at full width: "REFLIB" and two blanks.
        EXPECT_EQ(std::string(e.libname, 8), "REFLIB  ");
        // The member name has a length of its own, unlike the library name, and is compared
        // without padding.
        EXPECT_EQ(text(e.member_name, e.member_name_length), "SCORES");
        // Every header member the routine does not set stays zero.
        EXPECT_EQ(e.header.mime_type, nullptr);
        EXPECT_EQ(e.header.mime_type_len, 0);
        EXPECT_EQ(e.header.terminated_text, nullptr);
        EXPECT_EQ(e.header.extra_block, nullptr);
        EXPECT_EQ(e.header.properties, nullptr);
        EXPECT_THAT(std::vector<uint8_t>(e.header.reserved_56, e.header.reserved_56 + 40),
                    ::testing::Each(0));
        EXPECT_EQ(cb_alloc().size_of(&e), 152u);
    }
}

TEST_F(LibraryMemberTest, MemberNameIsStoredAsGivenUpToItsRoom) {
    struct Case {
        std::string given;
        std::string stored;
    };
    // Case and leading blanks are kept, an empty name is accepted with length 0, and 46 characters
    // is the longest name that fits.
    const std::vector<Case> cases = {
        {"scores", "scores"},
        {"", ""},
        {"  lead", "  lead"},
        {"MiXeD.Name-1", "MiXeD.Name-1"},
        {std::string(46, 'm'), std::string(46, 'm')},
    };
    host.add_package(1);
    for (const auto &c : cases) {
        MemberArgs a;
        a.member = c.given;
        EXPECT_EQ(insert(a).rc, 0.0) << c.given;
    }
    auto entries = host::entries_of(host.find_package(1));
    // Entries and cases are matched by index below, so the sizes have to agree before the loop
    // starts.
    ASSERT_EQ(entries.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const member_entry &e = host::as<member_entry>(entries[i]);
        EXPECT_EQ(e.member_name_length, static_cast<int16_t>(cases[i].stored.size()));
        EXPECT_EQ(std::string(e.member_name, e.member_name_length), cases[i].stored);
        // The bytes behind the name must be zero up to the end of the field; for "scores" that is
        // from byte 6 on.
        for (size_t k = cases[i].stored.size(); k < sizeof e.member_name; ++k) {
            EXPECT_EQ(e.member_name[k], 0) << "byte " << k << " of " << cases[i].given;
        }
    }
}

TEST_F(LibraryMemberTest, MemberNameBeyondItsRoomIsRefusedAndNothingAdded) {
    package *pkg = host.add_package(1);
    size_t live = cb_alloc().live_count();
    MemberArgs a;
    // One character more than the longest name accepted above. It is refused, not cut to 46.
    a.member = std::string(47, 'x');
    // Gives the call a text that would need a block, so the live count below also shows that no
    // such block is left behind.
    a.description = "kept out";
    CallResult r = insert(a);
    EXPECT_EQ(r.rc, rc_of(status_bad_name));
    EXPECT_EQ(pkg->first_entry, nullptr);
    EXPECT_EQ(cb_alloc().live_count(), live);
}

TEST_F(LibraryMemberTest, TextsAreJoinedIntoOneLineAndBlankTextsHaveNoBlock) {
    struct Case {
        std::string given;
        std::string stored;  // empty: no block
    };
    // A line break becomes one blank and takes the breaks and blanks after it along:
    // "first\n\nsecond" and "first\n second" both give "first second". A break at the end leaves
    // nothing, and a text of breaks and blanks alone counts as empty. Leading blanks of a real
    // text stay.
    const std::vector<Case> cases = {
        {"first\nsecond", "first second"},
        {"first\r\nsecond", "first second"},
        {"first\n\nsecond", "first second"},
        {"first\n second", "first second"},
        {"ends in a break\n", "ends in a break"},
        {"  two leading", "  two leading"},
        {"\n \n  \n", ""},
        {"", ""},
    };
    package *pkg = host.add_package(1);
    for (const auto &c : cases) {
        MemberArgs a;
        // Both texts get the same input because they have to follow the same rules.
        a.description = c.given;
        a.name_value = c.given;
        EXPECT_EQ(insert(a).rc, 0.0);
    }
    // The test never sets this field, so the calls ran with a newline as the line break in the
    // control block.
    EXPECT_EQ(host.control_block().record.line_break, '\n');
    auto entries = host::entries_of(pkg);
    ASSERT_EQ(entries.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const package_entry *e = entries[i];
        SCOPED_TRACE(cases[i].given);
        EXPECT_EQ(text(e->description, e->description_len), cases[i].stored);
        EXPECT_EQ(text(e->name_value, e->name_value_len), cases[i].stored);
        if (cases[i].stored.empty()) {
            EXPECT_EQ(e->description, nullptr);
            EXPECT_EQ(e->name_value, nullptr);
        } else {
            // The block is exactly as long as the joined text, with no terminator and no room left
            // from the longer input.
            EXPECT_EQ(cb_alloc().size_of(e->description), cases[i].stored.size());
            EXPECT_EQ(cb_alloc().size_of(e->name_value), cases[i].stored.size());
        }
    }
}

TEST_F(LibraryMemberTest, ControlBlockLineBreakIsUsedOnceSet) {
    host.control_block().record.line_break = ';';
    package *pkg = host.add_package(1);
    MemberArgs a;
    a.description = "one;two\nthree";
    EXPECT_EQ(insert(a).rc, 0.0);
    const member_entry &e = only_entry(pkg);
    // With ';' as the break, the semicolon turns into a blank, while the newline is now an
    // ordinary character and stays in the text.
    EXPECT_EQ(text(e.header.description, e.header.description_len), "one two\nthree");
}

TEST_F(LibraryMemberTest, BlankTextsMakeNoTranscodingAndNoCopy) {
    // Transcoding is switched on, so the missing host_transcode call below is due to the blank
    // texts. The member and library names are not blank, but they are not transcoded.
    host.control_block().record.transcode_mode = 'x';
    host.add_package(1);
    host.clear_calls();
    // Starts the count of allocation requests afresh, so that it covers this one insert.
    host.fault_plan().clear();
    EXPECT_EQ(insert(MemberArgs{}).rc, 0.0);
    EXPECT_EQ(host.count_calls("host_transcode"), 0u);
    EXPECT_EQ(host.count_calls("host_realloc"), 0u);
    EXPECT_EQ(host.fault_plan().requests(), 1);  // the entry, nothing else
}

TEST_F(LibraryMemberTest, TranscodingFollowsTheControlBlockNotTheFrameMode) {
    struct Case {
        uint8_t frame_mode;
        int32_t transcode_mode;
        bool transcoded;
    };
    // The first and last rows decide it: 'x' in the frame alone does nothing, and a control block
    // value other than 'x' does nothing either.
    const std::vector<Case> cases = {
        {'x', 0, false},
        {0, 'x', true},
        {'x', 'x', true},
        {0, 'y', false},
    };
    host.control_block().transcoder.mode = host::TranscodeMode::upper_case;
    host.add_package(1);
    for (const auto &c : cases) {
        // Set before each call, since the module has to read the value current at that moment.
        host.control_block().record.transcode_mode = c.transcode_mode;
        MemberArgs a;
        a.description = "lower text";
        a.name_value = "name=value";
        a.member = "member";
        EXPECT_EQ(insert(a, "INSERT_FDB", c.frame_mode).rc, 0.0);
    }
    // The results are checked after all inserts, with entry i belonging to case i.
    auto entries = host::entries_of(host.find_package(1));
    ASSERT_EQ(entries.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const member_entry &e = host::as<member_entry>(entries[i]);
        SCOPED_TRACE(i);
        EXPECT_EQ(text(e.header.description, e.header.description_len),
                  cases[i].transcoded ? "LOWER TEXT" : "lower text");
        EXPECT_EQ(text(e.header.name_value, e.header.name_value_len),
                  cases[i].transcoded ? "NAME=VALUE" : "name=value");
        // The names are never transcoded.
        EXPECT_EQ(text(e.member_name, e.member_name_length), "member");
    }
}

TEST_F(LibraryMemberTest, TranscodedTextsAreShortenedAndATextTranscodedToNothingHasNoBlock) {
    host.control_block().record.transcode_mode = 'x';
    package *pkg = host.add_package(1);
    MemberArgs a;
    // Each accented letter takes two bytes here and one after transcoding, so 12 bytes become 10.
    // The stored length has to be the one after transcoding, or two stray bytes would follow the
    // text.
    a.description = "caf\xc3\xa9 cr\xc3\xa8me";
    EXPECT_EQ(insert(a).rc, 0.0);
    // The text is not blank when it arrives and is empty after transcoding, so emptiness has to be
    // judged on the result for the pointer to stay null.
    host.control_block().transcoder.mode = host::TranscodeMode::to_nothing;
    a.description = "vanishes";
    EXPECT_EQ(insert(a).rc, 0.0);
    auto entries = host::entries_of(pkg);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(text(entries[0]->description, entries[0]->description_len), "caf\xe9 cr\xe8me");
    EXPECT_EQ(entries[1]->description, nullptr);
    EXPECT_EQ(entries[1]->description_len, 0);
}

TEST_F(LibraryMemberTest, NewEntryComesLastAndEarlierOrderIsKept) {
    package *pkg = host.add_package(1);
    for (const char *m : {"A", "B", "C", "D"}) {
        MemberArgs a;
        a.member = m;
        EXPECT_EQ(insert(a).rc, 0.0);
    }
    std::vector<std::string> order;
    // Follows the chain from the package's first entry, so the names come out in linked order.
    for (const package_entry *e : host::entries_of(pkg)) {
        const member_entry &m = host::as<member_entry>(e);
        order.push_back(text(m.member_name, m.member_name_length));
    }
    EXPECT_THAT(order, ElementsAre("A", "B", "C", "D"));
    EXPECT_EQ(host::entries_of(pkg).back()->next, nullptr);
}

TEST_F(LibraryMemberTest, PackageIdentifierIsTruncatedAndOutOfRangeValuesMeetMinInt) {
    struct Case {
        double given;
        int32_t selected;
    };
    // The fraction is cut off towards zero: 3.9 selects 3, -2.5 selects -2 and 0.99 selects 0.
    // 2147483647.5 still fits after the cut, but 2147483648.0 does not, and like infinity it
    // selects INT32_MIN. -2147483648.0 is in range and is that number itself.
    const std::vector<Case> cases = {
        {3.9, 3},
        {-2.5, -2},
        {0.99, 0},
        {2147483647.5, 2147483647},
        {2147483648.0, INT32_MIN},
        {-2147483648.0, INT32_MIN},
        {1e300, INT32_MIN},
        {-1e300, INT32_MIN},
        {INFINITY, INT32_MIN},
    };
    // Every identifier the cases can select has a package, so a wrong conversion puts the entry in
    // another package or finds none.
    for (int32_t id : {3, -2, 0, 2147483647, INT32_MIN}) host.add_package(id);
    for (const auto &c : cases) {
        package *pkg = host.find_package(c.selected);
        // Several cases select the INT32_MIN package, so the check is for one entry more than
        // before and not for a count of 1.
        auto before = host::entries_of(pkg).size();
        MemberArgs a;
        a.id = Arg::num(c.given);
        EXPECT_EQ(insert(a).rc, 0.0) << c.given;
        EXPECT_EQ(host::entries_of(pkg).size(), before + 1) << c.given;
    }
}

TEST_F(LibraryMemberTest, FirstOfTwoPackagesWithTheSameIdentifierIsUsed) {
    package *first = host.add_package(7);
    package *second = host.add_package(7);
    MemberArgs a;
    // Both packages match, so the order in which they were added decides, and the second must stay
    // empty.
    a.id = Arg::num(7);
    EXPECT_EQ(insert(a).rc, 0.0);
    EXPECT_EQ(host::entries_of(first).size(), 1u);
    EXPECT_EQ(host::entries_of(second).size(), 0u);
}

TEST_F(LibraryMemberTest, LookupFailures) {
    struct Case {
        const char *what;
        std::function<void(host::Host &)> arrange;
        Arg id;
        uint32_t status;
        // Tells whether the call gets as far as asking the host; a missing identifier is refused
        // before that.
        bool looks_up;
    };
    // Apart from the missing identifier, the rows share one status: no control block, no packages,
    // no matching package and a host that hands over no block look the same to the caller.
    const std::vector<Case> cases = {
        {"missing identifier", [](host::Host &h) { h.add_package(1); }, Arg::missing(),
         status_missing_id, false},
        {"no control block", [](host::Host &h) { h.remove_control_block(); }, Arg::num(1),
         status_not_found, true},
        {"control block without packages", [](host::Host &h) { h.control_block(); }, Arg::num(1),
         status_not_found, true},
        {"no package with the identifier", [](host::Host &h) { h.add_package(2); }, Arg::num(1),
         status_not_found, true},
        {"host stores no block but reports success",
         [](host::Host &h) {
             // The package the call asks for does exist, so the failure can come only from the
             // block that the host withholds.
             h.add_package(1);
             h.settings().find_gcb_leaves_null = true;
         },
         Arg::num(1), status_not_found, true},
        {"host reports another failure and no block",
         [](host::Host &h) {
             h.add_package(1);
             h.settings().find_gcb_leaves_null = true;
             // The host's own status is not passed on; the caller still gets status_not_found.
             h.settings().find_gcb_status = 0x80008123;
         },
         Arg::num(1), status_not_found, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a host of its own, because changes such as removing the control block
        // would carry over into the next case.
        LoadedHost own;
        ASSERT_TRUE(own.module) << own.error;
        host::Host &h = own.host;
        c.arrange(h);
        // Drops what the arrangement itself may have recorded, so the lookup count belongs to the
        // call.
        h.clear_calls();
        CallResult r =
            own.module->call("INSERT_SQLVIEW", {c.id, Arg::chars("L", 8), Arg::chars("M", 8),
                                                Arg::chars("d", 8), Arg::chars("n", 8), Arg::rc()});
        EXPECT_EQ(r.rc, rc_of(c.status));
        EXPECT_EQ(h.count_calls("host_find_gcb"), c.looks_up ? 1u : 0u);
        expect_packages_empty(h);
    }
}

TEST_F(LibraryMemberTest, FindGcbIsAskedWithTheCurrentTasksDirectory) {
    host::Task &other = host.add_task();
    // Makes the second task current, so its directory differs from the one the main task would
    // supply.
    host.make_current(other);
    host.add_package(1);
    host.clear_calls();
    EXPECT_EQ(insert(MemberArgs{}).rc, 0.0);
    auto calls = host.calls_named("host_find_gcb");
    ASSERT_EQ(calls.size(), 1u);
    // The directory handed to the host must be the one of the task that is current now.
    EXPECT_EQ(calls[0].args[0], reinterpret_cast<uintptr_t>(other.directory.gcb_directory));
    EXPECT_EQ(calls[0].args[1], 2u);
    EXPECT_EQ(calls[0].args[3], 8u);
    EXPECT_EQ(calls[0].args[5], 0u);
    EXPECT_THAT(calls[0].texts, ::testing::Contains("_GCB_DMP"));
}

TEST_F(LibraryMemberTest, FirstFailureCreatesTheInstanceStateAndItsMessageLaterOnesReuseThem) {
    host.add_package(1);
    EXPECT_EQ(insert(MemberArgs{}).rc, 0.0);
    EXPECT_EQ(host.main_task().instance(), nullptr);  // success creates nothing

    MemberArgs bad;
    // No package 99 was added, so the lookup fails and the module needs a place for its message.
    bad.id = Arg::num(99);
    host.clear_calls();
    EXPECT_EQ(insert(bad).rc, rc_of(status_not_found));
    // The state hangs on the task and the message on the state, so both pointers are checked
    // before they are followed.
    instance_state *state = host.main_task().instance();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(host.count_calls("host_set_instance"), 1u);
    message_record *message = state->message;
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->message_code, message_code_of(status_not_found));
    std::string expected = host::Host::message_text(status_not_found);
    EXPECT_EQ(message->message_length, static_cast<int32_t>(expected.size()));
    // Built from pointer and length, because the length is what marks the end of the text.
    EXPECT_EQ(std::string(message->message_text, message->message_length), expected);

    // A success leaves the last message as it was.
    EXPECT_EQ(insert(MemberArgs{}).rc, 0.0);
    EXPECT_EQ(message->message_code, message_code_of(status_not_found));

    bad.id = Arg::missing();
    host.clear_calls();
    // Resets the request count; together with the cleared calls it shows that the second failure
    // allocates nothing.
    host.fault_plan().clear();
    EXPECT_EQ(insert(bad).rc, rc_of(status_missing_id));
    // The same state and the same message record are used again, and the new code is written over
    // the old one.
    EXPECT_EQ(host.main_task().instance(), state);
    EXPECT_EQ(state->message, message);
    EXPECT_EQ(host.count_calls("host_set_instance"), 0u);
    EXPECT_EQ(host.fault_plan().requests(), 0);
    EXPECT_EQ(message->message_code, message_code_of(status_missing_id));
}

TEST_F(LibraryMemberTest, MessageGoesToTheFramesTask) {
    // The second task is not made current here; it is handed to the call, which sets the frame's
    // task apart from the main one.
    host::Task &other = host.add_task();
    MemberArgs bad;
    bad.id = Arg::missing();
    // Goes to the module directly, because insert() has no way to pass a task.
    module->call("INSERT_MDDB",
                 {bad.id, Arg::chars("L", 8), Arg::chars("M", 8), Arg::chars("", 8), Arg::chars("", 8),
                  Arg::rc()},
                 0, &other);
    // The main task must not even get an instance state, since the failure belongs to the other
    // task.
    EXPECT_EQ(host.main_task().instance(), nullptr);
    ASSERT_NE(other.instance(), nullptr);
    EXPECT_EQ(other.instance()->message->message_code, message_code_of(status_missing_id));
}

}  // namespace
}  // namespace tvx::test
