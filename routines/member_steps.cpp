/*
 * Copies library and member names from call arguments into an entry's fixed-size fields; a library
 * name too long for its field is cut, while a member name too long is refused.
 */
#include "routines/member_steps.h"

#include "bridge/host_bridge.h"
#include "bridge/memory.h"
#include "support/text.h"

namespace tvx {

// The blanks go in first because the copy covers only the name's own length, so a short or empty
// name still leaves the field fully padded.
void set_libname(char (&libname)[libname_room], scratch_text library) {
    fill_bytes(libname, ' ', libname_room);
    copy_bytes(libname, library.data(), as_size(min_int(library.length(), libname_room)));
}

status_t store_library_name(routine_call *call, int32_t position, char (&libname)[libname_room]) {
    character_arg library;
    status_t status = read_character_arg(call, position, false, status_ok, &library);
    if (status) return status;
    set_libname(libname, library.text);
    return status_ok;
}

status_t store_checked_name(routine_call *call, int32_t position, char (&name)[checked_name_room],
                            int16_t *name_length) {
    if (character_value(call->frame, position).length == 0) return status_ok;
    character_arg member;
    status_t status = read_character_arg(call, position, false, status_ok, &member);
    if (status) return status;
    // Either refusal returns before the copy, so name and name_length keep what they held.
    if (host_check_name(0, member.text.data(), member.text.length()) != 0) return status_bad_name;
    if (member.text.length() > checked_name_room) return status_bad_name;
    copy_bytes(name, member.text.data(), as_size(member.text.length()));
    *name_length = static_cast<int16_t>(member.text.length());
    return status_ok;
}

}  // namespace tvx
