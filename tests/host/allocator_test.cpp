// The host allocator's accounting: what a module gets, what it must hand
// back, and how a wrong release, an overrun or a leak shows up.
#include <cstring>
#include <functional>

#include "host_test_support.h"

namespace tvx::host {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using testing_support::HostTest;

// Exercises the fault plan's counting on its own, then drives a host's allocators through the
// function tables a module calls and judges them by the fault list, the event list and owns(). A
// test provokes one condition, compares fragments of the fault text, and empties the list before
// the next step, so a later check sees only new faults. Blocks must go back to the allocator that
// gave them, with their own size, or they stay live and finish() reports them. The last fixture
// builds a package with linked entries and pins which blocks check_call() inspects at which call
// number.
struct PlanCase {
    const char *name;
    bool from;
    // Requests count from 1, so k = 0 with fail_nth matches no request; the "none" case relies on
    // that.
    int k;
    std::vector<bool> failures;  // for requests 1, 2, ...
};

class FaultPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(FaultPlanTest, FailsExactlyThePlannedRequests) {
    const PlanCase &c = GetParam();
    FaultPlan plan;
    c.from ? plan.fail_from(c.k) : plan.fail_nth(c.k);
    std::vector<bool> seen;
    for (size_t i = 0; i < c.failures.size(); ++i) seen.push_back(plan.next_fails());
    EXPECT_EQ(seen, c.failures);
    EXPECT_EQ(plan.requests(), static_cast<int>(c.failures.size()));
    // Only refused requests count as injected: "from_second" makes four requests and three of them
    // fail.
    EXPECT_EQ(plan.injected(), static_cast<int>(std::count(seen.begin(), seen.end(), true)));
}

INSTANTIATE_TEST_SUITE_P(
    Plans, FaultPlanTest,
    ::testing::Values(PlanCase{"none", false, 0, {false, false, false}},
                      PlanCase{"first_only", false, 1, {true, false, false}},
                      PlanCase{"third_only", false, 3, {false, false, true, false, false}},
                      PlanCase{"from_second", true, 2, {false, true, true, true}},
                      PlanCase{"from_first", true, 1, {true, true}}),
    [](const auto &info) { return std::string(info.param.name); });

// Two requests go by before the plan is set, so the third request overall is number 1 of the new
// plan and fails. clear() zeroes both counters too, which is why one further request gives
// requests() == 1 and injected() == 0.
TEST(FaultPlan, SettingAPlanRestartsTheCount) {
    FaultPlan plan;
    plan.next_fails();
    plan.next_fails();
    plan.fail_nth(1);
    EXPECT_TRUE(plan.next_fails()) << "the k-th request counts from when the plan was set";
    plan.clear();
    EXPECT_FALSE(plan.next_fails());
    EXPECT_EQ(plan.requests(), 1);
    EXPECT_EQ(plan.injected(), 0);
}

class AllocatorTest : public HostTest {
protected:
    // The table's functions take the table itself as first argument, and its address tells the
    // host which allocator is meant.
    host_allocator *ops() { return host.main_task().allocator->ops(); }
    void *allocate(uint32_t size, uint32_t flag) { return ops()->allocate(ops(), size, flag); }
    // The size must equal the allocated one, except with release_sized_by_host, where the host's
    // own record decides.
    void release(void *b, uint32_t size, uint32_t flag = release_plain) {
        ops()->release(ops(), b, size, flag);
    }
};

TEST_F(AllocatorTest, ZeroFillOnlyWhenTheFlagAsksForIt) {
    for (uint32_t flag : {alloc_zeroed, alloc_registration, alloc_instance}) {
        auto *b = static_cast<uint8_t *>(allocate(64, flag));
        EXPECT_EQ(std::count(b, b + 64, 0), 64) << "flag " << flag;
        release(b, 64);
    }
    auto *plain = static_cast<uint8_t *>(allocate(64, alloc_plain));
    // Not one of the 64 bytes may be zero, so code that wrongly counts on cleared memory shows up.
    EXPECT_EQ(std::count(plain, plain + 64, 0), 0) << "a plain block must not look zero-filled";
    release(plain, 64);
    EXPECT_THAT(host.faults(), IsEmpty());
}

// Only a is released. The block left in b must appear as a leak although its size is 0, so a
// zero-byte request is accounted for like any other.
TEST_F(AllocatorTest, ZeroByteBlocksAreDistinctAndMustBeReleased) {
    void *a = allocate(0, alloc_plain);
    void *b = allocate(0, alloc_plain);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    release(a, 0);
    host.finish();
    EXPECT_THAT(take_faults(), ElementsAre(HasSubstr("leak: main task 0 bytes")));
}

TEST_F(AllocatorTest, RefusedReleasesLeaveTheBlockLive) {
    struct Bad {
        const char *what;
        uint32_t size;
        const char *fault;
    };
    // The sizes lie one byte either side of the true 16, so a tolerance in either direction would
    // fail here.
    for (const Bad &bad : {Bad{"short", 15, "16-byte block of main task with size 15"},
                           Bad{"long", 17, "with size 17"}}) {
        void *b = allocate(16, alloc_plain);
        release(b, bad.size);
        EXPECT_THAT(take_faults(), ElementsAre(HasSubstr(bad.fault))) << bad.what;
        EXPECT_TRUE(host.main_task().allocator->owns(b)) << bad.what;
        // The refused release kept the block's record, so the right size still frees it and adds
        // no fault.
        release(b, 16);
    }
    EXPECT_THAT(host.faults(), IsEmpty());
}

TEST_F(AllocatorTest, DoubleReleaseAndForeignAllocatorAreFaults) {
    void *b = allocate(8, alloc_plain);
    release(b, 8);
    release(b, 8);
    EXPECT_THAT(take_faults(), ElementsAre(HasSubstr("released twice or never allocated")));

    Allocator &cb = *host.control_block().allocator;
    void *other = cb.ops()->allocate(cb.ops(), 12, alloc_plain);
    // The main task's allocator is handed a control block's block. The fault names the real owner,
    // and the block stays live there until that owner releases it below.
    release(other, 12);
    EXPECT_THAT(take_faults(), ElementsAre(HasSubstr("12-byte block of control block")));
    EXPECT_TRUE(cb.owns(other));
    cb.ops()->release(cb.ops(), other, 12, release_plain);

    // A null block is a fault of its own, even with size 0.
    release(nullptr, 0);
    EXPECT_THAT(take_faults(), ElementsAre(HasSubstr("null block")));
}

TEST_F(AllocatorTest, PropertyRecordsAreSizedByTheHost) {
    void *b = allocate(60, alloc_zeroed);
    release(b, 0, release_sized_by_host);
    EXPECT_FALSE(host.main_task().allocator->owns(b));
    EXPECT_THAT(host.faults(), IsEmpty());
    // The interface has the size 0 with that flag: the record's own size,
    // or any other, is refused and the block stays.
    for (const uint32_t size : {60u, 1u, 2u}) {
        void *r = allocate(60, alloc_zeroed);
        release(r, size, release_sized_by_host);
        EXPECT_THAT(take_faults(),
                    ElementsAre(HasSubstr("and size " + std::to_string(size) + ", not 0")));
        EXPECT_TRUE(host.main_task().allocator->owns(r));
        release(r, 0, release_sized_by_host);
    }
    EXPECT_THAT(host.faults(), IsEmpty());
}

TEST_F(AllocatorTest, OverrunIsFoundByCheckAndOnRelease) {
    auto *b = static_cast<char *>(allocate(10, alloc_plain));
    // Index 10 is the first byte behind the block and falls in its guard, which is what the check
    // compares.
    b[10] = 'x';
    EXPECT_THAT(host.check(), ElementsAre(HasSubstr("guard overrun behind a 10-byte block")));
    host.clear_faults();
    EXPECT_THAT(host.check(), IsEmpty()) << "a reported overrun is reported once";
    // Damages a second guard byte after the first was reported, to show that the release checks
    // the guard again.
    b[11] = 'y';
    release(b, 10);
    EXPECT_THAT(take_faults(), ElementsAre(HasSubstr("found on release")));
}

// Benchmarks make the host lean: what it hands out from then on is not
// recorded, but a block from before is still released by the record, with
// its checks.
TEST_F(AllocatorTest, ALeanHostRecordsNothingNewAndStillAccountsForOlderBlocks) {
    auto *old = static_cast<char *>(allocate(10, alloc_plain));
    host.set_lean(true);
    // Counted after the switch to lean, so the later comparison covers just the fresh and empty
    // blocks.
    const size_t events = host.allocator_events().size();
    auto *fresh = static_cast<uint8_t *>(allocate(40, alloc_zeroed));
    EXPECT_EQ(std::count(fresh, fresh + 40, 0), 40) << "zero-filled when asked";
    // A lean block has no record, so owns() is false while it is still in use; it cannot tell live
    // from released here.
    EXPECT_FALSE(host.main_task().allocator->owns(fresh));
    release(fresh, 40);
    void *empty = allocate(0, alloc_plain);
    EXPECT_NE(empty, nullptr) << "a block of its own for 0 bytes";
    release(empty, 0);
    EXPECT_EQ(host.allocator_events().size(), events);
    old[10] = 'x';
    release(old, 10);
    // The overrun is reported, yet the release completes: unlike a wrong size, it does not leave
    // the block live.
    EXPECT_FALSE(host.main_task().allocator->owns(old));
    EXPECT_THAT(take_faults(), ElementsAre(HasSubstr("found on release")));
}

TEST_F(AllocatorTest, PlannedFailuresHitEveryAllocatorOfTheHost) {
    // One plan counts across the allocators: the main task's request is number 1, the control
    // block's number 2, which fails, and the context's number 3.
    host.fault_plan().fail_nth(2);
    host_allocator *cb = host.control_block().allocator->ops();
    void *first = allocate(4, alloc_plain);
    void *second = cb->allocate(cb, 4, alloc_plain);
    void *third = host.context()->allocator->allocate(host.context()->allocator, 4, alloc_plain);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(host.fault_plan().injected(), 1);
    release(first, 4);
    host.context()->allocator->release(host.context()->allocator, third, 4, 0);
    EXPECT_THAT(host.faults(), IsEmpty());
}

TEST_F(AllocatorTest, HostSetUpIsNotHitByPlannedFailures) {
    // This plan would fail every counted request, so a complete package and a count of 0 show that
    // the host's own set-up bypasses the plan.
    host.fault_plan().fail_from(1);
    package *p = host.add_package(1, "description", "name=value");
    EXPECT_EQ(p->description_len, 11);
    EXPECT_EQ(host.fault_plan().requests(), 0);
}

TEST_F(AllocatorTest, LeaksAreReportedPerBlockWithTheirOwner) {
    allocate(24, alloc_instance);
    host_allocator *cb = host.control_block().allocator->ops();
    cb->allocate(cb, 7, alloc_plain);
    const std::vector<std::string> faults = host.finish();
    EXPECT_THAT(faults,
                ::testing::UnorderedElementsAre(HasSubstr("leak: main task 24 bytes, flag 0x3006"),
                                                HasSubstr("leak: control block 7 bytes")));
    // finish() returns the faults but also leaves them in the host's list, so they are cleared
    // here.
    host.clear_faults();
}

TEST_F(AllocatorTest, AnUnknownAllocatorObjectIsRefused) {
    // The copy holds the same function pointers at another address, so the host cannot match it to
    // one of its allocators.
    host_allocator fake = *ops();
    EXPECT_EQ(fake.allocate(&fake, 4, 0), nullptr);
    EXPECT_THAT(take_faults(), ElementsAre(HasSubstr("no allocator of this host")));
}

TEST_F(AllocatorTest, EventsKeepTheOrderOfOperations) {
    // Drops events from before this point, so index 0 is the allocation below.
    host.clear_allocator_events();
    void *b = allocate(5, alloc_zeroed);
    release(b, 5);
    ASSERT_THAT(host.allocator_events(), SizeIs(2));
    EXPECT_EQ(host.allocator_events()[0].op, AllocatorEvent::Op::allocate);
    EXPECT_EQ(host.allocator_events()[0].flag, alloc_zeroed);
    EXPECT_EQ(host.allocator_events()[1].op, AllocatorEvent::Op::release);
    EXPECT_EQ(host.allocator_events()[1].block, b);
}

// The check after a call looks at what the call can have written; an
// overrun anywhere else is still found by the sweep when the number of
// calls doubles, and by the end.
class CallCheckTest : public testing_support::HostTest {
public:
    Allocator &cb() { return *host.control_block().allocator; }
    package *pkg = nullptr;
    package_entry *tail = nullptr;
    // Belongs to no package entry, so a call on the package gives no reason to look at it.
    char *old_block = nullptr;
    void *fresh = nullptr;

    void SetUp() override {
        pkg = host.add_package(1);
        old_block = static_cast<char *>(cb().allocate(8, alloc_plain));
        for (int i = 0; i < 3; ++i) append_entry();
        host.check_call(pkg);  // call 1: a sweep, which also notes the tail
    }
    // Links the entry the way a call would: the old tail's next, or first_entry for the first one,
    // is written. The zeroed block leaves the new entry's own next null.
    package_entry *append_entry() {
        auto *e = static_cast<package_entry *>(cb().allocate(entry_size_of(entry_ref), alloc_zeroed));
        e->entry_type = entry_ref;
        e->owner = pkg;
        (tail != nullptr ? tail->next : pkg->first_entry) = e;
        tail = e;
        return e;
    }
    // Writes the first byte behind the block, so size must be exactly the size requested.
    static void overrun(void *block, size_t size) { static_cast<char *>(block)[size] = '!'; }
};

TEST_F(CallCheckTest, FindsAnOverrunOfWhatTheCallCouldWriteAtThatCall) {
    struct Case {
        const char *what;
        std::function<void(CallCheckTest &)> write;
    };
    const std::vector<Case> cases = {
        {"a block allocated in the call",
         [](CallCheckTest &t) {
             t.fresh = t.cb().allocate(12, alloc_plain);
             overrun(t.fresh, 12);
         }},
        {"the entry appended in the call",
         [](CallCheckTest &t) { overrun(t.append_entry(), entry_size_of(entry_ref)); }},
        {"the tail entry it links to",
         [](CallCheckTest &t) {
             // Appending writes this older entry's next, so the check must cover it although it
             // was not allocated in the call.
             package_entry *old_tail = t.tail;
             t.append_entry();
             overrun(old_tail, entry_size_of(entry_ref));
         }},
        {"the package", [](CallCheckTest &t) { overrun(t.pkg, sizeof(package)); }},
    };
    for (const Case &c : cases) {
        host.check_call(pkg);  // call 2, 4, 6, ...: never a sweep here
        c.write(*this);
        // Odd call numbers are no doubling of the first call, so the overrun must be found by the
        // targeted check and not by a sweep.
        host.check_call(pkg);  // call 3, 5, 7, 9
        EXPECT_THAT(take_faults(), ElementsAre(HasSubstr("guard overrun"))) << c.what;
    }
    cb().release(fresh, 12, release_plain);
    cb().release(old_block, 8, release_plain);
    EXPECT_THAT(host.faults(), IsEmpty()) << "a reported overrun is mended and not reported again";
}

TEST_F(CallCheckTest, AnOverrunOfAnUntouchedBlockIsFoundWhenTheCallsDouble) {
    host.check_call(pkg);  // 2: a sweep
    overrun(old_block, 8);
    host.check_call(pkg);  // 3
    EXPECT_THAT(host.faults(), IsEmpty()) << "the call touched no such block";
    host.check_call(pkg);  // 4: a sweep
    EXPECT_THAT(take_faults(), ElementsAre(HasSubstr("guard overrun behind a 8-byte block")));
    overrun(old_block, 8);
    // The next sweep after call 4 would be call 8, so this damage stays unreported until finish().
    host.check_call(pkg);  // 5
    EXPECT_THAT(host.finish(), ElementsAre(HasSubstr("guard overrun behind a 8-byte block"),
                                           HasSubstr("leak: control block 8 bytes")))
        << "and at the end of the run";
    host.clear_faults();
}

}  // namespace
}  // namespace tvx::host
