// The shipped headers as a C compiler reads them must describe the same
// records and codes as they do in C++.
#include "c_headers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tavelnix/host_services.h"
#include "tavelnix/instance_records.h"
#include "tavelnix/module_records.h"
#include "tavelnix/package_records.h"
#include "tavelnix/status.h"

namespace {

TEST(CHeaders, EveryRecordHasTheSameSizeInC) {
    struct cpp_size {
        const char *name;
        size_t size;
    };
#define TVX_CPP_RECORD(name) {#name, sizeof(name)},
    const cpp_size cpp[] = {TVX_C_RECORDS(TVX_CPP_RECORD)};
#undef TVX_CPP_RECORD
    size_t i = 0;
    for (const cpp_size &r : cpp) {
        ASSERT_NE(tvx_c_sizes[i].name, nullptr);
        EXPECT_EQ(std::string(tvx_c_sizes[i].name), r.name);
        EXPECT_EQ(tvx_c_sizes[i].size, r.size) << r.name;
        ++i;
    }
    EXPECT_EQ(tvx_c_sizes[i].name, nullptr);
}

TEST(CHeaders, EveryStatusHasTheSameCodeInC) {
#define TVX_CPP_STATUS(name, code, meaning) name,
    const uint32_t cpp[] = {TVX_STATUSES(TVX_CPP_STATUS)};
#undef TVX_CPP_STATUS
    size_t i = 0;
    for (uint32_t code : cpp) EXPECT_EQ(tvx_c_statuses[i++], code);
    EXPECT_EQ(tvx_c_statuses[i], 0u);
}

// A C host reaches the records through its own copies of these helpers;
// they must agree with the module's over the whole range a host can pass.
TEST(CHeaders, EveryHelperGivesTheSameAnswerInC) {
    for (int32_t type = -1; type <= tvx_entry_kind_count + 1; ++type)
        EXPECT_EQ(tvx_c_entry_size_of(type), entry_size_of(type)) << "entry type " << type;
    const uint32_t masks[] = {0x2a491u, 0x2549u, 0xffffffffu, 0u};
    for (uint32_t mask : masks)
        for (int32_t position = -1; position <= static_cast<int32_t>(kind_positions) + 1; ++position)
            EXPECT_EQ(tvx_c_kind_at(mask, position), kind_at(mask, position))
                << mask << " at " << position;
    alignas(8) uint8_t frame[128] = {};
    auto *cpp_frame = reinterpret_cast<call_frame *>(frame);
    for (int32_t k = 1; k <= 13; ++k) {
        EXPECT_EQ(tvx_c_frame_slot(frame, k), frame_slot(cpp_frame, k)) << "argument " << k;
        EXPECT_EQ(tvx_c_call_frame_size(static_cast<uint32_t>(k)),
                  reinterpret_cast<uintptr_t>(frame_slot(cpp_frame, k + 1)) -
                      reinterpret_cast<uintptr_t>(frame));
    }
    alignas(8) uint8_t record[96] = {};
    auto *cpp_record = reinterpret_cast<property_record *>(record);
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_EQ(tvx_c_property_value_at(record, i), property_value_at(cpp_record, i)) << "value " << i;
}

TEST(CHeaders, EveryEntryKindHasTheSameNumberAndBodyInC) {
    size_t i = 0;
#define TVX_CPP_KIND(kind, name, body, owns)               \
    ASSERT_NE(tvx_c_kinds[i].code, nullptr) << #kind;      \
    EXPECT_STREQ(tvx_c_kinds[i].code, #kind);              \
    EXPECT_EQ(tvx_c_kinds[i].number, kind) << #kind;       \
    EXPECT_EQ(tvx_c_kinds[i].size, sizeof(body)) << #kind; \
    EXPECT_EQ(entry_size_of(kind), sizeof(body)) << #kind; \
    ++i;
    TVX_ENTRY_KINDS(TVX_CPP_KIND)
#undef TVX_CPP_KIND
    EXPECT_EQ(tvx_c_kinds[i].code, nullptr);
}

// The module stores -pi; a C host compares the member with TVX_STATE_MARKER,
// built with x87 arithmetic where an untyped constant would not match.
TEST(CHeaders, TheStateMarkerMatchesTheStoredValueInC) {
    const uint64_t minus_pi = 0xc00921fb54442d18u;
    EXPECT_EQ(TVX_STATE_MARKER_BITS, minus_pi);
    EXPECT_EQ(tvx_c_state_marker_bits(), minus_pi);
    instance_state state{};
    std::memcpy(&state.state_marker, &minus_pi, sizeof minus_pi);
    EXPECT_TRUE(tvx_c_is_state_marker(&state));
    state.state_marker = -3.14159265358979;
    EXPECT_FALSE(tvx_c_is_state_marker(&state));
}

}  // namespace
