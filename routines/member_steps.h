// Steps of the routines that name a member of a host library: INSERT_DATASET,
// INSERT_CATALOG and the four library-member inserts. Their first six
// arguments are the same.
#pragma once

#include "bridge/host_bridge.h"
#include "bridge/inline.h"
#include "bridge/memory.h"
#include "support/call.h"
#include "support/text.h"

namespace tvx {

enum : int32_t {
    member_arg_id = 1,
    member_arg_library = 2,
    member_arg_member = 3,  // the catalog name for INSERT_CATALOG
    member_arg_description = 4,
    member_arg_name_value = 5,
    member_arg_rc = 6,
};

// The library name in its blank-padded field, cut to the field's room.
TVX_FORCE_INLINE void set_libname(char (&libname)[libname_room], scratch_text library) {
    fill_bytes(libname, ' ', libname_room);
    copy_bytes(libname, library.data(), as_size(min_int(library.length(), libname_room)));
}

// The library argument read as a character value (transcoded when the frame
// asks), then set as above.
TVX_FORCE_INLINE status_t store_library_name(routine_call *call, int32_t position,
                                             char (&libname)[libname_room]) {
    character_arg library;
    status_t status = read_character_arg(call, position, ordinary_value, &library);
    if (status) return status;
    set_libname(libname, library.text);
    return status_ok;
}

// The member name checked by the host before anything else is looked at,
// and refused rather than cut when the entry has no room for it. Only a
// blank argument skips the check: whether there is a name to check is
// decided on the value as given, the check sees what transcoding made of it
// (a name that transcodes to nothing still goes to the host, which refuses
// it). The argument is read once: its slot, its type and its trimmed length.
TVX_FORCE_INLINE status_t store_checked_name(routine_call *call, int32_t position,
                                             char (&name)[tvx_checked_name_room], int16_t *name_length) {
    const arg_slot *slot = argument(call->frame, position);
    // The host sends a character value here; anything else is no name.
    if (TVX_NEVER(!is_character(slot))) return status_ok;
    const text_value given = slot_text(slot);
    if (given.length == 0) return status_ok;
    scratch_text member(given);
    if (transcoding(call)) {
        status_t status = transcode_value(call, given, &member);
        if (status) return status;
    }
    if (host_check_name(0, member.data(), member.length()) != 0) return status_bad_name;
    if (member.length() > tvx_checked_name_room) return status_bad_name;
    copy_bytes(name, member.data(), as_size(member.length()));
    *name_length = static_cast<int16_t>(member.length());
    return status_ok;
}

}  // namespace tvx
