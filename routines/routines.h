// The routines' entry points, declared from TVX_ROUTINES
// (tavelnix/module_records.h), the one list of the routines.
#pragma once

#include "tavelnix/call_frame.h"
#include "tavelnix/module_records.h"

namespace tvx {

#if defined(_WIN32)
#define TVX_DECLARE_ROUTINE(upper, lower, min, max, kind_list) \
    int32_t TVX_CDECL lower(call_frame *frame);
#else
// On Linux the host enters through the realigning stubs of
// frame/routine_entries.cpp, which reach each routine by this fixed name.
#define TVX_DECLARE_ROUTINE(upper, lower, min, max, kind_list)                 \
    int32_t TVX_CDECL lower(call_frame *frame) __asm__("tvx_routine_" #lower); \
    extern "C" int32_t TVX_CDECL tvx_entry_##lower(call_frame *frame);
#endif
TVX_ROUTINES(TVX_DECLARE_ROUTINE)
#undef TVX_DECLARE_ROUTINE

}  // namespace tvx
