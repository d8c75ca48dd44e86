// Routines not yet built into this module. Each fails every call with
// status_routine_unavailable through the usual epilogue, so a program sees a
// clear failure rather than a silent success.
#include "routines/routines.h"

#include "frame/host_bridge.h"
#include "support/call.h"

namespace tvx {

namespace {

int32_t refuse(call_frame *frame, int32_t rc_position) {
    // INSERT_HTML's rc is not described by the table; never write a
    // character value as if it were a number.
    if (!is_numeric(argument(frame, rc_position))) {
        host_report_status(0, status_routine_unavailable);
        return 0;
    }
    routine_call call;
    open_call(&call, frame, rc_position);
    return finish_call(&call, status_routine_unavailable);
}

}  // namespace

int32_t TVX_CDECL insert_html(call_frame *frame) { return refuse(frame, 12); }
int32_t TVX_CDECL insert_package(call_frame *frame) { return refuse(frame, 3); }
int32_t TVX_CDECL insert_file(call_frame *frame) { return refuse(frame, 7); }
int32_t TVX_CDECL insert_ref(call_frame *frame) { return refuse(frame, 6); }
int32_t TVX_CDECL insert_catalog(call_frame *frame) { return refuse(frame, 6); }
int32_t TVX_CDECL insert_viewer(call_frame *frame) { return refuse(frame, 6); }

}  // namespace tvx
