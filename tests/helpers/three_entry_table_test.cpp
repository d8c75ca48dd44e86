// The three-entry table the module keeps for the host: nothing in the module
// refers to it, so only its symbol reaches it.
#include "helper_fixture.h"

namespace tvx {

namespace test {
namespace {

class ThreeEntryTableTest : public HelperTest {};

TEST_F(ThreeEntryTableTest, CountsThreeAndEachEntryAnswers) {
    const three_entry_table &t = g_three_entry_table;
    EXPECT_EQ(t.count, 3);
    ASSERT_NE(t.first, nullptr);
    ASSERT_NE(t.second, nullptr);
    ASSERT_NE(t.stub, nullptr);
    EXPECT_EQ(t.first(), 1);
    EXPECT_EQ(t.second(), 1);

    // The third passes its argument to host service (1,2) and its answer back.
    int argument = 0;
    host.clear_calls();
    const int32_t answer = t.stub(&argument);
    auto calls = host.calls_named("host_service_1_2");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].component, 1);
    EXPECT_EQ(calls[0].routine, 2);
    ASSERT_EQ(calls[0].args.size(), 1u);
    EXPECT_EQ(calls[0].args[0], reinterpret_cast<uintptr_t>(&argument));
    EXPECT_EQ(answer, calls[0].result);
}

// A host may call the three as it calls any entry, with the stack at 4, 8
// or 12 past a 16-byte boundary: each keeps the convention, and the third
// still calls the host on 16 bytes (the host's service checks it).
TEST_F(ThreeEntryTableTest, EachEntryKeepsTheConventionAtEveryAlignment) {
    const three_entry_table &t = g_three_entry_table;
    int argument = 0;
    for (uint32_t offset : {0u, 4u, 8u, 12u}) {
        SCOPED_TRACE("stack at 16n+" + std::to_string(offset));
        host.settings().entry_alignment = offset;
        EXPECT_EQ(host.enter_module("first", reinterpret_cast<const void *>(t.first), {}), 1u);
        EXPECT_EQ(host.enter_module("second", reinterpret_cast<const void *>(t.second), {}), 1u);
        host.enter_module("stub", reinterpret_cast<const void *>(t.stub),
                          {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&argument))});
        EXPECT_THAT(host.faults(), ::testing::IsEmpty());
    }
}

}  // namespace
}  // namespace test
}  // namespace tvx
