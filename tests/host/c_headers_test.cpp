// The shipped headers as a C compiler reads them must describe the same
// records and codes as they do in C++.
#include "c_headers.h"

#include <gtest/gtest.h>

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

}  // namespace
