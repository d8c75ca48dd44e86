/* A C host written for 1.1.0, which gave C the helpers without a prefix:
 * the one line below is all it needs to keep compiling. Built C11
 * -pedantic-errors -Werror (by MinGW in the Windows build) into host_tests,
 * and again as C++17 (names_1_1_cxx.cpp), which checks the old spellings
 * against the prefixed ones. */
#define TVX_1_1_NAMES

#include "tavelnix/call_frame.h"
#include "tavelnix/host_services.h"
#include "tavelnix/module_records.h"
#include "tavelnix/package_records.h"

#include "names_1_1.h"

static int32_t TVX_CDECL any_memcmp(const void *a, const void *b, int32_t n) {
    (void)a, (void)b;
    return n;
}

#ifndef TVX_NAMES_1_1_FUNCTION
#define TVX_NAMES_1_1_FUNCTION tvx_names_1_1_c
#endif

void TVX_NAMES_1_1_FUNCTION(struct tvx_names_1_1 *out) {
    static call_frame frames[2];
    static property_record records[2];
    out->entry_size_html = entry_size_of(entry_html);
    out->entry_size_unknown = entry_size_of(entry_kind_count + 1);
    out->frame_size = call_frame_size(3);
    out->slot_offset = (uint32_t)((char *)frame_slot(frames, 2) - (char *)frames);
    out->kind = kind_at(0x2au, 2);
    out->value_offset = (uint32_t)((char *)property_value_at(records, 1) - (char *)records);
    out->checked_room = checked_name_room;
    out->kind_count = entry_kind_count;
    out->memcmp_slot = routine_of_host_memcmp(any_memcmp) == tvx_routine_of_host_memcmp(any_memcmp);
}
