/*
 * Lays down the records that mcn_main and the registration handler give the host, linked to each
 * other by address. The image information leads to the build record and the module record, and the
 * module record carries the handler that hands out the routine table and the entry points.
 */
#include "frame/static_records.h"

#include "frame/build_values.h"
#include "frame/entry.h"
#include "routines/routines.h"

namespace tvx {

// Written over by the patch tool, hence not const.
tvx_build_record g_build_record = {
    TVX_LEGAL_NOTICE,
    "ZYM_VERSION_HOTFIX_NUMBER=                                       ",
    "DOLMAK_IMAGE_DESCRIPTION=                                        ",
    TVX_RELEASE_WITH_DATE,
    TVX_SOURCE_PATH,
    "",
    TVX_TAG4,
    TVX_BUILD_ID8,
    TVX_TAG6,
    TVX_BUILD_ID19,
    TVX_TAG7,
    "::",
    TVX_PLATFORM_TAG,
    TVX_BUILD_TIME_TEXT,
};

// sizeof counts the terminating zero, hence the - 1. A char array takes too short a text without
// an error and pads it with zeros, so the exact lengths are checked here.
static_assert(sizeof(TVX_SHORT_RELEASE) - 1 == 4, "short release: digit, point, two digits");
static_assert(sizeof(TVX_FULL_RELEASE) - 1 == 16, "full release: 16 characters");
static_assert(sizeof(TVX_BUILD_DATE) - 1 == 11, "build date: Mon DD YYYY");
static_assert(sizeof(TVX_SEQUENCE) - 1 == 3, "sequence: three digits");
static_assert(sizeof(TVX_RELEASE_WITH_DATE) - 1 == 18, "release with date: 18 characters");
static_assert(sizeof(TVX_TAG4) - 1 == 4 && sizeof(TVX_BUILD_ID8) - 1 == 8, "");
static_assert(sizeof(TVX_TAG6) - 1 == 6 && sizeof(TVX_BUILD_ID19) - 1 == 19, "");
static_assert(sizeof(TVX_TAG7) - 1 == 7 && sizeof(TVX_PLATFORM_TAG) - 1 == 5, "");
static_assert(sizeof(TVX_BUILD_TIME_TEXT) - 1 == 28, "build time: 28 characters");
// Repeats the initialiser's literal, so change both together: 26 characters of fixed text and 39
// blanks make 65.
static_assert(sizeof("ZYM_VERSION_HOTFIX_NUMBER=                                       ") - 1 ==
                  patch_area_length,
              "");
static_assert(sizeof("DOLMAK_IMAGE_DESCRIPTION=                                        ") - 1 ==
                  patch_area_length,
              "");

// The version vector goes by position, and tkvercn1 copies it word by word. Word 3 holds a number
// among the text words; words 12 and 14 refer to the patch areas inside g_build_record.
const image_information g_image_information = {
    TVX_IMAGE_MARKER,
    tvx_image_signature,
    8,
    TVX_SHORT_RELEASE,
    TVX_FULL_RELEASE,
    TVX_BUILD_DATE,
    {},
    &g_image_information.module,
    &g_build_record,
    TVX_SEQUENCE,
    &g_module_record,
    {},
    {
        {g_build_record.release_with_date},
        {g_build_record.source_path},
        {g_build_record.empty},
        {.number = tvx_build_time},
        {g_build_record.tag4},
        {g_build_record.build_id8},
        {g_build_record.tag6},
        {g_build_record.build_id19},
        {g_build_record.empty},
        {g_build_record.tag7},
        {g_build_record.colons},
        {g_build_record.empty},
        {g_build_record.hotfix_area},
        {g_build_record.empty},
        {g_build_record.description_area},
        {g_build_record.platform_tag},
        {g_build_record.build_time_text},
        // words 17 to 25 stay zero
    },
};

const module_record g_module_record = {
    0,
    0xffff,
    1024,
    1024,
    {'t', 'a', 'v', 'e', 'l', 'n', 'i', 'x'},
    0,
    registration_handler,
    1,
    tvx_build_number_a,
    tvx_build_number_b,
    15,
    0,
};

// kind_list brings its own parentheses, so (1, 2) becomes the call kinds(1, 2), which gives 0x11.
#define TVX_DESCRIPTOR(upper, lower, min, max, kind_list) {#upper, min, max, 0x42, 1, kinds kind_list},
const routine_descriptor g_routine_table[routine_count] = {TVX_ROUTINES(TVX_DESCRIPTOR)};
#undef TVX_DESCRIPTOR

#if defined(_WIN32)
#define TVX_ENTRY_POINT(upper, lower, min, max, kind_list) lower,
#else
// Must spell the label that TVX_ENTRY_STUB defines in frame/routine_entries.cpp.
#define TVX_ENTRY_POINT(upper, lower, min, max, kind_list) tvx_entry_##lower,
#endif
// Expands the same list as g_routine_table, so index i means the same routine in both.
const routine_fn g_routine_entries[routine_count] = {TVX_ROUTINES(TVX_ENTRY_POINT)};
#undef TVX_ENTRY_POINT

// Three bits per argument, the first lowest: 1, then four 2s giving 0x2490, then 5 << 15 =
// 0x28000.
static_assert(kinds(1, 2, 2, 2, 2, 5) == 0x2a491, "");
static_assert(kinds(1, 1, 5, 2, 2) == 0x2549, "");

}  // namespace tvx
