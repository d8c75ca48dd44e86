// Steps of the routines that name a member of a host library: INSERT_DATASET,
// INSERT_CATALOG and the four library-member inserts. Their first six
// arguments are the same.
#pragma once

#include "support/call.h"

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
void set_libname(char (&libname)[libname_room], scratch_text library);

// The library argument read as a character value (transcoded when the frame
// asks), then set as above.
status_t store_library_name(routine_call *call, int32_t position, char (&libname)[libname_room]);

// The member name checked by the host before anything else is looked at,
// and refused rather than cut when the entry has no room for it. Only a
// blank argument skips the check: whether there is a name to check is
// decided on the value as given, the check sees what transcoding made of it
// (a name that transcodes to nothing still goes to the host, which refuses
// it).
status_t store_checked_name(routine_call *call, int32_t position, char (&name)[checked_name_room],
                            int16_t *name_length);

}  // namespace tvx
