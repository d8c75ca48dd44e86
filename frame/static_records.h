// The static records the host reads: image information with its version
// vector, the build record, the module record and the routine table.
#pragma once

#include "tavelnix/module_records.h"

namespace tvx {

extern const image_information g_image_information;
extern const module_record g_module_record;
extern const routine_descriptor g_routine_table[routine_count];
extern const routine_fn g_routine_entries[routine_count];

// Patch areas a later tool writes over: a fixed text followed by blanks.
enum : int32_t { patch_area_length = 65 };
static_assert(sizeof(tvx_build_record::hotfix_area) == patch_area_length + 1, "");
static_assert(sizeof(tvx_build_record::description_area) == patch_area_length + 1, "");

extern tvx_build_record g_build_record;

// Argument-kind mask from codes listed from argument 1.
constexpr uint32_t kinds(uint32_t a1, uint32_t a2 = 0, uint32_t a3 = 0, uint32_t a4 = 0, uint32_t a5 = 0,
                         uint32_t a6 = 0, uint32_t a7 = 0, uint32_t a8 = 0, uint32_t a9 = 0,
                         uint32_t a10 = 0) {
    return a1 | a2 << 3 | a3 << 6 | a4 << 9 | a5 << 12 | a6 << 15 | a7 << 18 | a8 << 21 | a9 << 24 |
           a10 << 27;
}

}  // namespace tvx
