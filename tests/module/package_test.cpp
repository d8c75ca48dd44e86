// INSERT_PACKAGE through the loaded module: the nested-package entry and its
// copied texts, self-nesting and cycles at any depth, NESTED_NAME, and the
// failures that come after the entry is already in the package.
#include "module_fixture.h"

namespace tvx::test {
namespace {

using ::testing::IsEmpty;

std::vector<Arg> nest_args(double into, double nested, const std::vector<Arg> &rest = {}) {
    std::vector<Arg> args = {Arg::num(into), Arg::num(nested), Arg::rc()};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

class PackageTest : public InsertTest<nested_package_entry> {
protected:
    // A non-zero status is not a failure here: call() only objects when the call itself was
    // refused, so a test can compare rc with any status it expects.
    CallResult nest(double into, double nested, std::vector<Arg> rest = {}, uint8_t mode = 0) {
        return call("INSERT_PACKAGE", nest_args(into, nested, rest), mode);
    }

    // Blocks the entry owns, each checked for its size; none for an empty text.
    size_t owned_blocks(const nested_package_entry &e) {
        // The count starts at one for the entry itself, and each non-empty text adds one. An entry
        // with a description, a name/value text and a nested name gives 4, which a caller adds to
        // its earlier live count to prove that nothing else was left allocated.
        size_t blocks = 1;
        EXPECT_EQ(cb_alloc().size_of(&e), 108u);
        // A zero length must come with a null pointer, so an empty text that still holds a block
        // fails here and is not counted.
        auto owned = [&](const char *p, int32_t len, uint32_t extra) {
            if (len == 0) {
                EXPECT_EQ(p, nullptr);
                return;
            }
            EXPECT_EQ(cb_alloc().size_of(p), static_cast<uint32_t>(len) + extra);
            ++blocks;
        };
        owned(e.header.description, e.header.description_len, 0);
        owned(e.header.name_value, e.header.name_value_len, 0);
        // The nested name's block is one byte longer than its length, for a terminating zero; the
        // two header texts have no such byte. A name of "sub" therefore takes 4 bytes, while a
        // description of 3 characters takes 3.
        owned(e.nested_name, e.nested_name_len, 1);
        return blocks;
    }
};

TEST_F(PackageTest, NestingAddsAnEntryThatCopiesTheNestedPackagesTexts) {
    package *outer = host.add_package(1);
    package *inner = host.add_package(2, "the inner one", "k=v");
    host.add_package(3);
    ASSERT_EQ(nest(1, 3).rc, 0.0);  // so that the new one goes to the tail
    // Taken after the first nesting, so the difference below covers the blocks of the second entry
    // only.
    size_t live = cb_alloc().live_count();
    CallResult r = nest(1, 2);
    EXPECT_EQ(r.rc, 0.0);
    EXPECT_FALSE(message_of(host.main_task()));

    auto entries = host::entries_of(outer);
    ASSERT_EQ(entries.size(), 2u);
    const nested_package_entry &e = host::as<nested_package_entry>(entries[1]);
    EXPECT_EQ(e.header.entry_type, entry_nested_package);
    EXPECT_EQ(e.header.header_constant, 0);
    EXPECT_EQ(e.header.owner, outer);
    EXPECT_EQ(e.header.next, nullptr);
    EXPECT_EQ(e.nested_package, inner);
    EXPECT_EQ(e.nested_name, nullptr);
    EXPECT_EQ(e.nested_name_len, 0);
    EXPECT_EQ(text(e.header.description, e.header.description_len), "the inner one");
    EXPECT_EQ(text(e.header.name_value, e.header.name_value_len), "k=v");
    EXPECT_EQ(cb_alloc().live_count(), live + owned_blocks(e));

    // The copies are the entry's own: a later change to the package leaves them.
    inner->description[0] = 'T';
    EXPECT_EQ(text(e.header.description, e.header.description_len), "the inner one");

    // The nested package stays a package of its own.
    EXPECT_EQ(host.find_package(2), inner);
    // The nested package can still take entries itself, and they go on its own list, not on the
    // list of the package that contains it.
    ASSERT_EQ(nest(2, 3).rc, 0.0);
    EXPECT_EQ(host::entries_of(inner).size(), 1u);
}

TEST_F(PackageTest, NestingTwiceGivesTwoEqualEntries) {
    package *outer = host.add_package(1);
    host.add_package(2, "d", "");
    ASSERT_EQ(nest(1, 2).rc, 0.0);
    ASSERT_EQ(nest(1, 2).rc, 0.0);
    auto entries = host::entries_of(outer);
    ASSERT_EQ(entries.size(), 2u);
    for (auto *entry : entries) {
        const auto &e = host::as<nested_package_entry>(entry);
        EXPECT_EQ(e.nested_package, host.find_package(2));
        EXPECT_EQ(text(e.header.description, e.header.description_len), "d");
        // A blank name/value text takes no block.
        EXPECT_EQ(e.header.name_value, nullptr);
        EXPECT_EQ(e.header.name_value_len, 0);
    }
    // Equal texts at different addresses: each entry has its own copy, so releasing one cannot
    // affect the other.
    EXPECT_NE(host::as<nested_package_entry>(entries[0]).header.description,
              host::as<nested_package_entry>(entries[1]).header.description);
}

TEST_F(PackageTest, IdentifiersAreCheckedInOrderAndNothingChangesOnFailure) {
    struct Case {
        const char *what;
        double into;
        double nested;
        uint32_t status;
    };
    const double missing = Arg::missing_value();
    // The cases fix the order of the checks. A missing identifier is reported before any lookup (9
    // with a missing one gives the missing status), and a lookup comes before the comparison of
    // the two (7 and 7 give not found, not self-nesting). Fractions are cut off, not rounded: 1.5
    // and 1.9 both mean package 1.
    const std::vector<Case> cases = {
        {"a package into itself", 1, 1, status_self_nesting},
        {"the same package through 1 and 1.5", 1, 1.5, status_self_nesting},
        {"the same package through 1.9 and 1", 1.9, 1, status_self_nesting},
        {"equal identifiers of no package", 7, 7, status_not_found},
        {"no containing package", 9, 1, status_not_found},
        {"no nested package", 1, 9, status_not_found},
        {"missing containing identifier", missing, 1, status_missing_id},
        {"missing nested identifier", 1, missing, status_missing_id},
        {"missing identifier of no package", 9, missing, status_missing_id},
    };
    package *one = host.add_package(1);
    // Package 2 exists so that rounding would be noticed: 1.5 or 1.9 taken as 2 would find a real
    // package and the nesting would succeed.
    host.add_package(2);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        size_t live = cb_alloc().live_count();
        // The properties are valid, so the status can only come from the identifiers, and a name
        // stored too early would show up in the live count.
        CallResult r = nest(c.into, c.nested, {padded("NESTED_NAME"), padded("x")});
        EXPECT_EQ(r.rc, rc_of(c.status));
        EXPECT_EQ(one->first_entry, nullptr);
        EXPECT_EQ(cb_alloc().live_count(), live);
        EXPECT_EQ(message_of(host.main_task())->message_code, message_code_of(c.status));
    }
}

TEST_F(PackageTest, WithoutPackagesOrControlBlockNothingIsFound) {
    EXPECT_EQ(nest(1, 2).rc, rc_of(status_not_found));  // a control block without packages
    host.remove_control_block();
    EXPECT_EQ(nest(1, 2).rc, rc_of(status_not_found));
}

TEST_F(PackageTest, NestingThatWouldFormACycleIsRefused) {
    package *p1 = host.add_package(1);
    package *p2 = host.add_package(2);
    package *p3 = host.add_package(3);
    host.add_package(4);
    ASSERT_EQ(nest(2, 4).rc, 0.0);  // other entries on the way are passed over
    ASSERT_EQ(nest(1, 2).rc, 0.0);
    ASSERT_EQ(nest(2, 3).rc, 0.0);

    struct Case {
        const char *what;
        double into;
        double nested;
        uint32_t status;
    };
    // With 1 holding 2, and 2 holding 4 and then 3, each case asks for a container that can
    // already be reached from the package to be nested. For 3 into itself by way of 1, the path is
    // 1, 2, 3, and the search has to go on past the entry for 4 to find it.
    const std::vector<Case> cases = {
        {"back into the package it is nested in", 2, 1, status_nesting_cycle},
        {"through a package between", 3, 1, status_nesting_cycle},
        {"through a package between, from the middle", 4, 1, status_nesting_cycle},
        {"the middle into the bottom", 3, 2, status_nesting_cycle},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        size_t live = cb_alloc().live_count();
        // Package 2 already has entries, so the check is that the number stays the same, not that
        // the list is empty.
        size_t entries = host::entries_of(host.find_package(static_cast<int32_t>(c.into))).size();
        EXPECT_EQ(nest(c.into, c.nested).rc, rc_of(c.status));
        EXPECT_EQ(host::entries_of(host.find_package(static_cast<int32_t>(c.into))).size(), entries);
        EXPECT_EQ(cb_alloc().live_count(), live);
    }
    // Nesting the bottom again higher up is no cycle.
    EXPECT_EQ(nest(1, 3).rc, 0.0);
    EXPECT_EQ(host::entries_of(p1).size(), 2u);
    EXPECT_EQ(host::entries_of(p2).size(), 2u);
    EXPECT_EQ(host::entries_of(p3).size(), 0u);
}

TEST_F(PackageTest, ADiamondChainOfSixtyIsWalkedOncePerPackage) {
    // Package k holds package k+1 twice; a search that follows every entry
    // would walk 2^60 paths below package 1.
    const int depth = 60;
    for (int k = 1; k <= depth + 1; ++k) host.add_package(k);
    // Built from the bottom up, so the set-up is itself a test: when package k takes k+1,
    // everything from k+1 down to 61 is already linked and has to be searched. From the top down,
    // the nested package would still be empty each time.
    for (int k = depth; k >= 1; --k) {
        ASSERT_EQ(nest(k, k + 1).rc, 0.0) << k;
        ASSERT_EQ(nest(k, k + 1).rc, 0.0) << k;
    }
    package *fresh = host.add_package(100);
    size_t live = cb_alloc().live_count();
    // Package 61 is found only at the very end of the chain below package 1. The accepted call
    // further down finds no match at all, so it has to visit all 61 packages before it can
    // succeed.
    EXPECT_EQ(nest(depth + 1, 1).rc, rc_of(status_nesting_cycle));
    EXPECT_EQ(nest(depth, 2).rc, rc_of(status_nesting_cycle));
    EXPECT_EQ(cb_alloc().live_count(), live);
    EXPECT_EQ(nest(100, 1).rc, 0.0);
    // The walk's own memory is released: only the entry is left.
    EXPECT_EQ(cb_alloc().live_count(), live + 1);
    EXPECT_EQ(host::entries_of(fresh).size(), 1u);
}

TEST_F(PackageTest, TheCycleChecksListFailingToGrowIsAStatusAndLeavesNothing) {
    // A chain longer than the check's first room, with a nested-package entry
    // that names no package (a host may leave one so) at its top.
    host::Allocator &a = cb_alloc();
    package *top = host.add_package(1);
    // Puts the new entry at the front of the list, so the last one added is the first the check
    // meets.
    auto nested_entry = [&](package *in, package *target) {
        auto *entry = static_cast<nested_package_entry *>(
            a.allocate_unplanned(sizeof(nested_package_entry), alloc_zeroed));
        entry->header.entry_type = entry_nested_package;
        entry->header.owner = in;
        entry->nested_package = target;
        entry->header.next = in->first_entry;
        in->first_entry = &entry->header;
    };
    package *above = top;
    for (int32_t id = 2; id <= 40; ++id) {
        auto *pkg = static_cast<package *>(a.allocate_unplanned(sizeof(package), alloc_zeroed));
        pkg->id = id;
        above->next = pkg;
        nested_entry(above, pkg);
        above = pkg;
    }
    // Added last and so first in the list of package 1: the check has to pass over the null target
    // before it reaches the chain through package 2.
    nested_entry(top, nullptr);
    package *fresh = host.add_package(0);
    const size_t live = a.live_count();
    bool grew = false;
    // Each round makes a later allocation of the same call fail, until a round in which none was
    // injected because the call needed fewer than k. If the first five fail and the sixth round
    // succeeds, the call makes five allocations and each has been tried. Should 20 rounds not be
    // enough, the final entry count fails the test.
    for (int k = 1; k <= 20; ++k) {
        SCOPED_TRACE(k);
        host.fault_plan().fail_nth(k);
        CallResult r = nest(0, 1);
        const int injected = host.fault_plan().injected();
        // Cleared before the checks, so that the planned failure applies to the call under test
        // alone.
        host.fault_plan().clear();
        if (injected == 0) {
            EXPECT_EQ(r.rc, 0.0);
            break;
        }
        // A failure at the fourth allocation or later is taken as one made while the list was
        // growing. Without this flag, a chain too short to make the list grow would pass
        // unnoticed.
        grew = grew || k > 3;
        EXPECT_EQ(r.rc, rc_of(status_no_memory));
        EXPECT_EQ(a.live_count(), live);
        EXPECT_TRUE(host::entries_of(fresh).empty());
        EXPECT_THAT(host.check(), IsEmpty());
    }
    EXPECT_TRUE(grew);
    EXPECT_EQ(host::entries_of(fresh).size(), 1u);
}

TEST_F(PackageTest, ALinearChainOfAHundredThousandIsCheckedWithoutRecursion) {
    // Made here rather than through the routine, whose two package lookups
    // each walk the package list: a hundred thousand nestings that way would
    // make the set-up quadratic.
    const int32_t depth = 100000;
    host::Allocator &a = cb_alloc();
    package *top = host.add_package(1);
    package *above = top;
    for (int32_t id = 2; id <= depth; ++id) {
        auto *pkg = static_cast<package *>(a.allocate_unplanned(sizeof(package), alloc_zeroed));
        pkg->id = id;
        // The package must be on the host's package list as well as in the entry above it, since
        // the call finds its packages by identifier.
        above->next = pkg;
        auto *entry = static_cast<nested_package_entry *>(
            a.allocate_unplanned(sizeof(nested_package_entry), alloc_zeroed));
        entry->header.entry_type = entry_nested_package;
        entry->header.owner = above;
        entry->nested_package = pkg;
        above->first_entry = &entry->header;
        above = pkg;
    }
    package *fresh = host.add_package(0);
    size_t live = a.live_count();
    // The match is at the last package of the chain, so the check goes through all 100000; the
    // next call stops halfway, and the nesting into package 0 goes through them all without a
    // match. A check that called itself once per level could run out of stack at this depth.
    EXPECT_EQ(nest(depth, 1).rc, rc_of(status_nesting_cycle));
    EXPECT_EQ(nest(depth / 2, 1).rc, rc_of(status_nesting_cycle));
    EXPECT_EQ(a.live_count(), live);
    EXPECT_EQ(nest(0, 1).rc, 0.0);
    EXPECT_EQ(a.live_count(), live + 1);
    EXPECT_EQ(host::entries_of(fresh).size(), 1u);
}

TEST_F(PackageTest, NestedNameComesFromTheProperties) {
    struct Case {
        const char *what;
        std::string list;
        std::vector<std::string> values;
        std::optional<std::string> name;
    };
    // The arguments get further blanks from property_args, so "NESTED_NAME," arrives with three
    // blanks after the comma, and these count as the end of the list, not as an empty name. When
    // "de" replaces "abc", the live count below also shows that the block of "abc" was released.
    const std::vector<Case> cases = {
        {"a name without its trailing blanks", "NESTED_NAME", {"sub   "}, "sub"},
        {"a blank name takes no block", "NESTED_NAME", {""}, std::nullopt},
        {"a name given again replaces", "NESTED_NAME,NESTED_NAME", {"abc", "de"}, "de"},
        {"a name then a blank one leaves none", "NESTED_NAME,NESTED_NAME", {"abc", ""}, std::nullopt},
        {"leading blanks", "   NESTED_NAME", {"n"}, "n"},
        {"blanks after a comma", "NESTED_NAME,  NESTED_NAME", {"a", "b"}, "b"},
        {"a comma at the end", "NESTED_NAME,", {"n"}, "n"},
        {"values after the list are ignored", "NESTED_NAME", {"n", "ignored"}, "n"},
    };
    package *outer = host.add_package(1);
    host.add_package(2, "desc", "nv");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        size_t live = cb_alloc().live_count();
        ASSERT_EQ(nest(1, 2, property_args(c.list, c.values)).rc, 0.0);
        const nested_package_entry &e = last_entry(outer);
        if (c.name) {
            ASSERT_NE(e.nested_name, nullptr);
            // Reads one byte past the length on purpose, to compare the terminating zero too.
            EXPECT_EQ(std::string(e.nested_name, static_cast<size_t>(e.nested_name_len) + 1),
                      *c.name + '\0');
        } else {
            EXPECT_EQ(e.nested_name, nullptr);
            EXPECT_EQ(e.nested_name_len, 0);
        }
        EXPECT_EQ(cb_alloc().live_count(), live + owned_blocks(e));
    }
}

TEST_F(PackageTest, FailuresInThePropertiesLeaveTheEntryInThePackage) {
    struct Case {
        const char *what;
        std::vector<Arg> rest;
        uint32_t status;
        std::optional<std::string> name;  // what the entry was given before the failure
    };
    auto p = [](const char *s) { return padded(s); };
    const Arg number = Arg::raw(arg_numeric, 5);
    // Properties are handled one at a time, and what an earlier one stored stays when a later one
    // fails, hence "first" in the later cases. For each property the value is looked at before the
    // name: a blank list without values reports the missing value, and a number paired with
    // "bogus" reports the wrong type.
    const std::vector<Case> cases = {
        {"a list and no values", {p("NESTED_NAME")}, status_property_without_value, std::nullopt},
        {"a blank list and no values", {p("")}, status_property_without_value, std::nullopt},
        {"a blank list with a value", {p(""), p("x")}, status_bad_property, std::nullopt},
        {"lower-case name", {p("nested_name"), p("x")}, status_bad_property, std::nullopt},
        {"unknown name", {p("NESTED"), p("x")}, status_bad_property, std::nullopt},
        {"two names, one value",
         {p("NESTED_NAME,NESTED_NAME"), p("first")},
         status_property_without_value,
         "first"},
        {"blank before a comma",
         {p("NESTED_NAME ,NESTED_NAME"), p("first"), p("x")},
         status_bad_property,
         "first"},
        {"empty name between commas",
         {p("NESTED_NAME,,NESTED_NAME"), p("first"), p("x"), p("y")},
         status_bad_property,
         "first"},
        {"numeric value",
         {p("NESTED_NAME,NESTED_NAME"), p("first"), number},
         status_property_not_character,
         "first"},
        {"numeric value before a bad name is read",
         {p("NESTED_NAME,bogus"), p("first"), number},
         status_property_not_character,
         "first"},
    };
    package *outer = host.add_package(1);
    host.add_package(2, "desc", "");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The entries of earlier cases stay in the package, so each case is measured against the
        // count before it.
        size_t entries = host::entries_of(outer).size();
        size_t live = cb_alloc().live_count();
        CallResult r = nest(1, 2, c.rest);
        EXPECT_EQ(r.rc, rc_of(c.status));
        EXPECT_EQ(message_of(host.main_task())->message_code, message_code_of(c.status));
        ASSERT_EQ(host::entries_of(outer).size(), entries + 1);
        const nested_package_entry &e = last_entry(outer);
        EXPECT_EQ(e.nested_package, host.find_package(2));
        if (c.name) {
            ASSERT_NE(e.nested_name, nullptr);
            EXPECT_EQ(text(e.nested_name, e.nested_name_len), *c.name);
        } else {
            EXPECT_EQ(e.nested_name, nullptr);
        }
        EXPECT_EQ(cb_alloc().live_count(), live + owned_blocks(e));
    }
    EXPECT_THAT(host.check(), IsEmpty());
}

TEST_F(PackageTest, ModeXTranscodesTheListAndTheValue) {
    host.control_block().transcoder.mode = host::TranscodeMode::upper_case;
    package *outer = host.add_package(1);
    host.add_package(2, "lower case stays", "");
    ASSERT_EQ(nest(1, 2, {padded("nested_name"), padded("sub")}, 'x').rc, 0.0);
    const nested_package_entry &e = last_entry(outer);
    EXPECT_EQ(text(e.nested_name, e.nested_name_len), "SUB");
    // The texts are copies of the package's, not arguments: never transcoded.
    EXPECT_EQ(text(e.header.description, e.header.description_len), "lower case stays");
    // The same arguments without the mode are not transcoded, and the lower-case name is then
    // unknown.
    EXPECT_EQ(nest(1, 2, {padded("nested_name"), padded("sub")}).rc, rc_of(status_bad_property));
}

TEST_F(PackageTest, ATranscodedListIsCopiedAndTheCopyReleasedOnEveryPath) {
    host.control_block().transcoder.mode = host::TranscodeMode::always_rewrite;
    host.add_package(1);
    host.add_package(2);
    const std::string list = "NESTED_NAME,NESTED_NAME";
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        // Forgets the events of the round before, so each round counts only its own copy and
        // release.
        host.clear_allocator_events();
        std::vector<Arg> rest = {padded(list), padded("a")};
        // Leaving out the second value makes the call fail at the second name, while the copy of
        // the list is still in use.
        if (!fails) rest.push_back(padded("b"));
        EXPECT_EQ(nest(1, 2, rest, 'x').rc, fails ? rc_of(status_property_without_value) : 0.0);
        int copies = 0, releases = 0;
        for (const auto &ev : host.allocator_events()) {
            // The copy is recognised by its size: the list has 23 characters without the three
            // blanks of padding, so a block of 23 bytes means the copy was made after trimming.
            // The one-character names take 2 bytes and the entry 108, so neither is mistaken for
            // it.
            if (ev.size != list.size() || ev.flag != 0) continue;
            (ev.op == host::AllocatorEvent::Op::allocate ? copies : releases)++;
        }
        EXPECT_EQ(copies, 1);
        EXPECT_EQ(releases, 1);
    }
}

}  // namespace
}  // namespace tvx::test
