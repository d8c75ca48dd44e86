// The stable names a trace shows instead of addresses: they must not depend
// on where anything happens to lie, and must say what a word points at.
#include <cstring>

#include "host_test_support.h"

namespace tvx::host {
namespace {

using ::testing::StartsWith;
using testing_support::HostTest;

// Checks the text Host::name_of gives for an address or a word. Blocks are numbered in one
// sequence across the allocators, fixed records go by name with a byte offset, and addresses in
// the loaded image go by the text found there. Names last only as long as the thing they stand
// for: after a release, the end of a call or an unload the same address shows raw, which is_raw
// recognises by its form.
std::string name(const Host &h, const void *p) { return h.name_of(p); }

// What an unnamed word looks like: the raw address.
bool is_raw(const std::string &n) { return n.size() == 10 && n.rfind("0x", 0) == 0; }

// Three allocators take turns here, the host's, the control block's and the main task's, and the
// numbers run on from one to the next. A block made with allocate_unplanned takes a number like
// the others.
TEST_F(HostTest, BlocksAreNamedByTheirPlaceInTheOrderOfEveryAllocatorsAllocations) {
    Allocator &cb = *host.control_block().allocator;
    auto *a = static_cast<char *>(host.allocator().allocate(16, alloc_plain));
    auto *b = static_cast<char *>(cb.allocate(8, alloc_zeroed));
    auto *c = static_cast<char *>(host.main_task().allocator->allocate_unplanned(4, alloc_plain));
    EXPECT_EQ(name(host, a), "b1");
    EXPECT_EQ(name(host, b), "b2");
    EXPECT_EQ(name(host, c), "b3");
    EXPECT_EQ(name(host, a + 5), "b1+5");
    EXPECT_EQ(name(host, a + 16), "b1+16") << "a pointer just past a block is still the block's";
    cb.release(b, 8, release_plain);
    EXPECT_TRUE(is_raw(name(host, b))) << "a released block has no name";
    // This block has the size of the one just released and may get the same address, yet it must
    // be b4 and not b2.
    auto *d = static_cast<char *>(cb.allocate(8, alloc_plain));
    EXPECT_EQ(name(host, d), "b4") << "numbers are never reused";
    // Each block goes back to the allocator it came from at its own size, so the test leaves no
    // leak behind.
    host.allocator().release(a, 16, release_plain);
    host.main_task().allocator->release(c, 4, release_plain);
    cb.release(d, 8, release_plain);
}

TEST_F(HostTest, ReleaseEventsNameTheBlockTheyReturn) {
    Allocator &cb = *host.control_block().allocator;
    void *a = cb.allocate(12, alloc_zeroed);
    // Removes the event of the allocation above, so the two events counted below are the two
    // releases.
    host.clear_allocator_events();
    host.set_naming(true);
    cb.release(a, 12, release_plain);
    cb.release(a, 12, release_plain);  // twice: refused
    // The second release is provoked on purpose, so its fault is taken away here. The events are
    // what the test looks at.
    take_faults();
    ASSERT_EQ(host.allocator_events().size(), 2u);
    // Clearing the events does not restart the numbering: the block was the first one allocated
    // and is still number 1.
    EXPECT_EQ(host.allocator_events()[0].number, 1u);
    EXPECT_FALSE(host.allocator_events()[0].failed);
    // A refused release matches no live block, so its number is 0 and the event carries the raw
    // address instead.
    EXPECT_EQ(host.allocator_events()[1].number, 0u);
    EXPECT_TRUE(is_raw(host.allocator_events()[1].refused_name));
}

// The address is a function because the host it points into exists only once the test runs.
struct RecordName {
    const char *expected;
    std::function<const void *(Host &)> address;
};

class HostRecordNames : public HostTest, public ::testing::WithParamInterface<RecordName> {};

TEST_P(HostRecordNames, SayWhatTheRecordIs) {
    host.control_block();
    // The task_1 rows reach their records through current_task, so the added task must be the
    // current one. The main_task rows do not depend on this.
    host.make_current(host.add_task());
    EXPECT_EQ(name(host, GetParam().address(host)), GetParam().expected);
}

// An offset counts bytes from the start of the named record. The instance slot is slot 37 and a
// slot takes 4 bytes, so its address is main_task.slots+148. Allocators are looked up by the
// address ops() returns, not by that of the Allocator object.
INSTANTIATE_TEST_SUITE_P(
    Table, HostRecordNames,
    ::testing::Values(
        RecordName{"host_context", [](Host &h) -> const void * { return h.context(); }},
        RecordName{
            "host_context+8",
            [](Host &h) -> const void * { return reinterpret_cast<const char *>(h.context()) + 8; }},
        RecordName{"main_task", [](Host &h) -> const void * { return &h.main_task().record; }},
        RecordName{"main_task.slots+148",
                   [](Host &h) -> const void * { return &h.main_task().slots[instance_slot]; }},
        RecordName{"main_task.directory",
                   [](Host &h) -> const void * { return &h.main_task().directory; }},
        RecordName{"main_task.allocator",
                   [](Host &h) -> const void * { return h.main_task().allocator->ops(); }},
        RecordName{"host.allocator", [](Host &h) -> const void * { return h.allocator().ops(); }},
        RecordName{"task_1", [](Host &h) -> const void * { return &h.current_task().record; }},
        RecordName{"task_1.allocator",
                   [](Host &h) -> const void * { return h.current_task().allocator->ops(); }},
        RecordName{"control_block", [](Host &h) -> const void * { return &h.control_block().record; }},
        RecordName{"control_block.allocator",
                   [](Host &h) -> const void * { return h.control_block().allocator->ops(); }},
        RecordName{"transcoder", [](Host &h) -> const void * { return &h.control_block().transcoder; }},
        RecordName{"collation_holder", [](Host &h) -> const void * { return h.context()->collation; }},
        RecordName{"processor_object", [](Host &h) -> const void * { return h.context()->cpu_info; }},
        RecordName{"case_fold+65", [](Host &h) -> const void * { return h.context()->case_fold + 65; }},
        RecordName{"current_task_cell",
                   [](Host &h) -> const void * { return h.context()->current_task_cell; }}),
    [](const ::testing::TestParamInfo<RecordName> &i) {
        // GoogleTest does not accept dots or plus signs in a test name, so main_task.slots+148
        // becomes main_task_slots_148.
        std::string n = i.param.expected;
        for (char &c : n)
            if (c == '.' || c == '+') c = '_';
        return n;
    });

// 0xffff still prints in decimal, while 0x80149806 matches nothing the host knows and keeps its
// hexadecimal form.
TEST_F(HostTest, SmallWordsAreNumbersAndUnknownWordsStayRaw) {
    EXPECT_EQ(host.name_of(uint32_t{0}), "0");
    EXPECT_EQ(host.name_of(uint32_t{37}), "37");
    EXPECT_EQ(host.name_of(uint32_t{0xffff}), "65535");
    EXPECT_EQ(host.name_of(uint32_t{0x80149806}), "0x80149806");
}

TEST_F(HostTest, TheCallsOwnRecordsAreNamedOnlyDuringTheCall) {
    char text[6] = "abcde";
    double number = 1;
    // The range given for text is 5 bytes, without the terminator, so text + 4 is the last byte
    // inside it and shows as arg2.data+4.
    host.enter_call({{&number, sizeof number, "arg1"}, {text, 5, "arg2.data"}}, nullptr);
    EXPECT_EQ(name(host, &number), "arg1");
    EXPECT_EQ(name(host, text + 4), "arg2.data+4");
    host.leave_call();
    EXPECT_TRUE(is_raw(name(host, text)));
}

TEST_F(HostTest, APointerIntoTheImageIsNamedByTheTextThereWhileTheModuleIsLoaded) {
    std::string error;
    auto module = Module::load(host, Module::default_path(), &error);
    ASSERT_TRUE(module) << error;
    // The routine table is one of the module's static records; its first
    // bytes are the first routine's NUL-padded name.
    const char *first = module->table()[0].name;
    EXPECT_EQ(name(host, first), "image'INSERT_DATASET'");
    // INSERT_ has 7 characters, so the pointer lands on the rest of the name. The text is read
    // from the address itself and not from the start of the record.
    EXPECT_EQ(name(host, first + 7), "image'DATASET'");
    EXPECT_THAT(name(host, module->image()->marker), StartsWith("image'"));
    // From here on first is no more than an address. The image behind it is gone, so the host must
    // name it without reading what it points at.
    module.reset();
    EXPECT_TRUE(is_raw(name(host, first))) << "an unloaded image has no names";
}

}  // namespace
}  // namespace tvx::host
