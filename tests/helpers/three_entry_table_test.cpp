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

}  // namespace
}  // namespace test
}  // namespace tvx
