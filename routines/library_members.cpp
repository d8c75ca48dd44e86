// INSERT_MDDB, INSERT_DMDB, INSERT_FDB and INSERT_SQLVIEW: a member of a
// host library, the four differing only in the entry type they record.
#include "routines/routines.h"

#include "support/call.h"
#include "bridge/memory.h"
#include "support/text.h"

namespace tvx {

namespace {

enum : int32_t {
    arg_id = 1,
    arg_library = 2,
    arg_member = 3,
    arg_description = 4,
    arg_name_value = 5,
    arg_rc = 6,
};

// Everything after the package is found, from the entry's allocation to its
// append. The entry stays with the call until appended, so a failure here
// leaves it for finish_call to dispose of.
status_t insert_member_entry(routine_call *call, int32_t type) {
    status_t status = allocate_entry(call, type);
    if (status) return status;
    member_entry *entry = reinterpret_cast<member_entry *>(call->entry);

    // The names are recorded as given: not transcoded, not validated.
    text_value member = character_value(call->frame, arg_member);
    if (member.length > library_member_room) return status_bad_name;
    entry->member_name_length = static_cast<int16_t>(member.length);
    copy_bytes(entry->member_name, member.data, as_size(member.length));

    text_value library = character_value(call->frame, arg_library);
    fill_bytes(entry->libname, ' ', libname_room);
    copy_bytes(entry->libname, library.data, as_size(min_int(library.length, libname_room)));

    entry->header.owner = call->pkg;
    entry->header.header_constant = entry_header_constant;

    // These four follow the control block's setting, not the frame's mode.
    status = store_header_texts(call, arg_description, arg_name_value,
                                call->gcb->transcode_mode == mode_transcode);
    if (status) return status;

    append_call_entry(call);
    return status_ok;
}

template <int32_t type> status_t member_steps(routine_call *call) {
    return insert_member_entry(call, type);
}

}  // namespace

int32_t TVX_CDECL insert_mddb(call_frame *frame) {
    return run_insert(frame, arg_rc, member_steps<entry_mddb>);
}
int32_t TVX_CDECL insert_dmdb(call_frame *frame) {
    return run_insert(frame, arg_rc, member_steps<entry_dmdb>);
}
int32_t TVX_CDECL insert_fdb(call_frame *frame) {
    return run_insert(frame, arg_rc, member_steps<entry_fdb>);
}
int32_t TVX_CDECL insert_sqlview(call_frame *frame) {
    return run_insert(frame, arg_rc, member_steps<entry_sqlview>);
}

}  // namespace tvx
