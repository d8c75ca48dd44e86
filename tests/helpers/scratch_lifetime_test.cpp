// A value read into the control block's scratch buffer is good only until
// the next transcoding in the same call. Checking builds stop the call at a
// use after that; these tests drive the module's own steps the way a
// routine does.
#include <csignal>
#include <cstddef>

#include "helper_fixture.h"
#include "support/call.h"
#include "support/packages.h"
#include "support/properties.h"

namespace tvx::test {
namespace {

struct test_frame {
    call_frame head;
    arg_slot slots[4];
};
static_assert(offsetof(test_frame, slots) == 20, "argument 1 sits at byte 20");

class ScratchLifetimeTest : public HelperTest {
protected:
    void SetUp() override {
        HelperTest::SetUp();
        host.add_package(1);
        host.control_block().transcoder.mode = host::TranscodeMode::upper_case;
        for (int i = 0; i < 4; ++i) {
            values[i] = {0, static_cast<uint16_t>(std::strlen(texts[i])), texts[i]};
            frame.slots[i] = {arg_character, &values[i]};
        }
        frame.head.task = nullptr;
        frame.head.mode = mode_transcode;
        frame.head.arg_count = 4;
        open_call(&call, &frame.head, 0);
        call.gcb = gcb();
    }

    character_arg read(int32_t k) {
        character_arg arg;
        EXPECT_EQ(read_character_arg(&call, k, {false, status_property_not_character}, &arg), status_ok);
        return arg;
    }

    // None longer than the first, so that the buffer is never moved: a use
    // after the next transcoding then reads bytes that are still there.
    const char *texts[4] = {"alpha", "beta", "gamma", "delta"};
    char_arg values[4];
    test_frame frame{};
    routine_call call;
};

#ifdef TVX_CHECK_SCRATCH
constexpr bool checks_on = true;
#else
constexpr bool checks_on = false;
#endif

// The check traps; any other death (a sanitizer's report) is another fault.
#ifdef _WIN32
#define EXPECT_SCRATCH_TRAP(statement) EXPECT_DEATH(statement, "")
#else
#define EXPECT_SCRATCH_TRAP(statement) EXPECT_EXIT(statement, ::testing::KilledBySignal(SIGILL), "")
#endif

// Each of these rewrites the scratch buffer.
struct later_transcoding {
    const char *name;
    void (*run)(routine_call *call);
};

const later_transcoding later_transcodings[] = {
    {"read_character_arg",
     [](routine_call *call) {
         character_arg other;
         (void)read_character_arg(call, 2, ordinary_value, &other);
     }},
    {"read_full_character_arg",
     [](routine_call *call) {
         scratch_text other;
         (void)read_full_character_arg(call, 2, &other);
     }},
    {"take_property_list",
     [](routine_call *call) {
         text_value list;
         (void)take_property_list(call, 2, &list);
     }},
    {"store_header_texts",
     [](routine_call *call) {
         (void)allocate_entry(call, entry_ref);
         (void)store_header_texts(call, 3, 4, true);
     }},
};

TEST_F(ScratchLifetimeTest, AValueUsedAfterTheNextTranscodingStopsTheCall) {
    if (!checks_on) GTEST_SKIP() << "scratch checks are off in this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const later_transcoding &later : later_transcodings) {
        SCOPED_TRACE(later.name);
        EXPECT_SCRATCH_TRAP({
            character_arg first = read(1);
            later.run(&call);
            volatile char byte = first.text.data()[0];
            (void)byte;
        });
    }
}

TEST_F(ScratchLifetimeTest, AValueUsedBeforeTheNextTranscodingIsGood) {
    character_arg first = read(1);
    ASSERT_EQ(first.text.data(), gcb()->scratch);
    EXPECT_EQ(std::string(first.text.data(), first.text.length()), "ALPHA");
    character_arg second = read(2);
    EXPECT_EQ(std::string(second.text.data(), second.text.length()), "BETA");
}

TEST_F(ScratchLifetimeTest, AValueOutsideTheScratchBufferOutlivesLaterTranscodings) {
    host.control_block().transcoder.mode = host::TranscodeMode::never;
    character_arg first = read(1);
    host.control_block().transcoder.mode = host::TranscodeMode::upper_case;
    character_arg second = read(2);
    EXPECT_EQ(second.text.data(), gcb()->scratch);
    EXPECT_EQ(first.text.data(), texts[0]);
    EXPECT_EQ(first.text.length(), 5);
}

TEST_F(ScratchLifetimeTest, BlankTextsThatAreNotTranscodedLeaveTheValueGood) {
    values[2].length = 0;
    values[3].length = 0;
    character_arg first = read(1);
    ASSERT_EQ(allocate_entry(&call, entry_ref), status_ok);
    EXPECT_EQ(store_header_texts(&call, 3, 4, true), status_ok);
    EXPECT_EQ(std::string(first.text.data(), first.text.length()), "ALPHA");
    dispose_entry(gcb()->allocator, gcb()->release_context, call.entry);
}

}  // namespace
}  // namespace tvx::test
