// INSERT_MDDB, INSERT_DMDB, INSERT_FDB and INSERT_SQLVIEW: a member of a
// host library, the four differing only in the entry type they record.
#include "routines/routines.h"

#include "bridge/memory.h"
#include "routines/member_steps.h"
#include "support/text.h"

namespace tvx {

namespace {

// Everything after the package is found, from the entry's allocation to its
// append. The entry stays with the call until appended, so a failure here
// leaves it for finish_call to dispose of.
status_t insert_member_entry(routine_call *call, int32_t type) {
    status_t status = allocate_entry(call, type);
    if (status) return status;
    member_entry *entry = reinterpret_cast<member_entry *>(call->entry);

    // The names are recorded as given: not transcoded, not validated.
    text_value member = character_value(call->frame, member_arg_member);
    if (member.length > library_member_room) return status_bad_name;
    entry->member_name_length = static_cast<int16_t>(member.length);
    copy_bytes(entry->member_name, member.data, as_size(member.length));

    set_libname(entry->libname, scratch_text(character_value(call->frame, member_arg_library)));

    // These four follow the control block's setting, not the frame's mode.
    status = fill_entry_header(call, member_arg_description, member_arg_name_value,
                               call->gcb->transcode_mode == mode_transcode);
    if (status) return status;

    append_call_entry(call);
    return status_ok;
}

}  // namespace

int32_t TVX_CDECL insert_mddb(call_frame *frame) {
    return run_insert(frame, member_arg_rc,
                      [](routine_call *call) { return insert_member_entry(call, entry_mddb); });
}
int32_t TVX_CDECL insert_dmdb(call_frame *frame) {
    return run_insert(frame, member_arg_rc,
                      [](routine_call *call) { return insert_member_entry(call, entry_dmdb); });
}
int32_t TVX_CDECL insert_fdb(call_frame *frame) {
    return run_insert(frame, member_arg_rc,
                      [](routine_call *call) { return insert_member_entry(call, entry_fdb); });
}
int32_t TVX_CDECL insert_sqlview(call_frame *frame) {
    return run_insert(frame, member_arg_rc,
                      [](routine_call *call) { return insert_member_entry(call, entry_sqlview); });
}

}  // namespace tvx
