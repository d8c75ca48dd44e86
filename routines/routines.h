// The routines, in the order of the routine table: the host finds each by
// its slot, so a new routine goes at the end and no line moves. The table
// the host reads and the entry points it calls are both generated from this
// list; what else a new routine touches is the checklist in docs/design.md.
#pragma once

#include "tavelnix/call_frame.h"
#include "tavelnix/module_records.h"

namespace tvx {

// X(name as programs write it, entry point, fewest arguments, most
// arguments (0: no maximum), (argument kinds from argument 1: the kind_
// codes of tavelnix/module_records.h))
#define TVX_ROUTINES(X)                                                                              \
    X(INSERT_DATASET, insert_dataset, 6, 0,                                                          \
      (kind_numeric, kind_character, kind_character, kind_character, kind_character, kind_rc,        \
       kind_character, kind_character, kind_character, kind_character))                              \
    X(INSERT_HTML, insert_html, 12, 0,                                                               \
      (kind_numeric, kind_character, kind_character, kind_character, kind_character, kind_character, \
       kind_character, kind_character, kind_character, kind_any_input))                              \
    X(INSERT_PACKAGE, insert_package, 3, 0,                                                          \
      (kind_numeric, kind_numeric, kind_rc, kind_character, kind_character))                         \
    X(INSERT_FILE, insert_file, 7, 10,                                                               \
      (kind_numeric, kind_character, kind_character, kind_character, kind_character, kind_character, \
       kind_rc, kind_character, kind_character, kind_character))                                     \
    X(INSERT_MDDB, insert_mddb, 6, 6,                                                                \
      (kind_numeric, kind_character, kind_character, kind_character, kind_character, kind_rc))       \
    X(INSERT_DMDB, insert_dmdb, 6, 6,                                                                \
      (kind_numeric, kind_character, kind_character, kind_character, kind_character, kind_rc))       \
    X(INSERT_FDB, insert_fdb, 6, 6,                                                                  \
      (kind_numeric, kind_character, kind_character, kind_character, kind_character, kind_rc))       \
    X(INSERT_SQLVIEW, insert_sqlview, 6, 6,                                                          \
      (kind_numeric, kind_character, kind_character, kind_character, kind_character, kind_rc))       \
    X(INSERT_REF, insert_ref, 6, 6,                                                                  \
      (kind_numeric, kind_character, kind_character, kind_character, kind_character, kind_rc))       \
    X(INSERT_CATALOG, insert_catalog, 6, 6,                                                          \
      (kind_numeric, kind_character, kind_character, kind_character, kind_character, kind_rc))       \
    X(INSERT_VIEWER, insert_viewer, 6, 0,                                                            \
      (kind_numeric, kind_character, kind_character, kind_character, kind_character, kind_rc,        \
       kind_character, kind_any_input))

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
