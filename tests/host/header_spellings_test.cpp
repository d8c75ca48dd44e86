// The names a host's code may rely on across releases. This file is a C++
// host as one was written against 1.0.0: it calls the helpers 1.0.0 gave
// C++ (entry_size_of, frame_slot, kind_at, property_value_at) and keeps its
// own functions and constants under names 1.1.0 took for itself without a
// prefix, which the headers must leave to it unless it asks for them
// (TVX_1_1_NAMES). The hosts written for 1.1.0, with that one line, are
// names_1_1.c built as C and as C++.
#include <gtest/gtest.h>

#include "host/names_1_1.h"
#include "tavelnix/call_frame.h"
#include "tavelnix/host_services.h"
#include "tavelnix/module_records.h"
#include "tavelnix/package_records.h"

// This host's own names, at file scope as a host has them.
enum { checked_name_room = 99, entry_kind_count = 99 };
static uint32_t call_frame_size(uint32_t count) { return count; }
static int routine_of_host_memcmp(int x) { return x; }

namespace {

TEST(HeaderSpellings, TheHelpers100GaveCxxStayAndMatchThePrefixedOnes) {
    call_frame frames[2]{};
    property_record records[2]{};
    for (int32_t type = -1; type <= tvx_entry_kind_count + 1; ++type)
        EXPECT_EQ(entry_size_of(type), tvx_entry_size_of(type)) << type;
    EXPECT_EQ(frame_slot(frames, 2), tvx_frame_slot(frames, 2));
    EXPECT_EQ(kind_at(0x2au, 2), tvx_kind_at(0x2au, 2));
    EXPECT_EQ(property_value_at(records, 1), tvx_property_value_at(records, 1));
    EXPECT_EQ(dataset_member_room, tvx_checked_name_room) << "1.0.0's name of the checked room";
}

TEST(HeaderSpellings, NamesAdded11AreTheHostsOwnUnlessItAsksForThem) {
    EXPECT_EQ(checked_name_room, 99);
    EXPECT_EQ(entry_kind_count, 99);
    EXPECT_EQ(call_frame_size(3), 3u);
    EXPECT_EQ(routine_of_host_memcmp(4), 4);
}

TEST(HeaderSpellings, A11HostWithTheOneLineSeesTheOldSpellingsWithTheirValues) {
    for (auto *names_of : {tvx_names_1_1_c, tvx_names_1_1_cxx}) {
        tvx_names_1_1 n{};
        names_of(&n);
        EXPECT_EQ(n.entry_size_html, sizeof(html_entry));
        EXPECT_EQ(n.entry_size_unknown, 0u);
        EXPECT_EQ(n.frame_size, tvx_call_frame_size(3));
        EXPECT_EQ(n.slot_offset, 12u + 8u * 2u);
        EXPECT_EQ(n.kind, tvx_kind_at(0x2au, 2));
        EXPECT_EQ(n.value_offset, 24u + 12u);
        EXPECT_EQ(n.checked_room, tvx_checked_name_room);
        EXPECT_EQ(n.kind_count, tvx_entry_kind_count);
        EXPECT_TRUE(n.memcmp_slot);
    }
}

}  // namespace
