// The eleven routine entry points, in the order of the routine table.
#pragma once

#include "tavelnix/call_frame.h"

namespace tvx {

#define TVX_ROUTINES(X)                    \
    X(INSERT_DATASET, insert_dataset)      \
    X(INSERT_HTML, insert_html)            \
    X(INSERT_PACKAGE, insert_package)      \
    X(INSERT_FILE, insert_file)            \
    X(INSERT_MDDB, insert_mddb)            \
    X(INSERT_DMDB, insert_dmdb)            \
    X(INSERT_FDB, insert_fdb)              \
    X(INSERT_SQLVIEW, insert_sqlview)      \
    X(INSERT_REF, insert_ref)              \
    X(INSERT_CATALOG, insert_catalog)      \
    X(INSERT_VIEWER, insert_viewer)

#define TVX_DECLARE_ROUTINE(upper, lower) int32_t TVX_CDECL lower(call_frame *frame);
TVX_ROUTINES(TVX_DECLARE_ROUTINE)
#undef TVX_DECLARE_ROUTINE

}  // namespace tvx
