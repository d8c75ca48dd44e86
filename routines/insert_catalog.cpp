// INSERT_CATALOG: a catalog named by library and catalog name. The entry
// records the names only; the catalog itself is never read here.
#include "routines/routines.h"

#include "routines/member_steps.h"

namespace tvx {

namespace {

status_t build_catalog_entry(routine_call *call) {
    status_t status = allocate_entry(call, entry_catalog);
    if (status) return status;
    catalog_entry *entry = reinterpret_cast<catalog_entry *>(call->entry);
    entry->catalog_fixed = catalog_fixed_value;

    // The catalog name comes first and is checked before the library name is
    // looked at.
    status = store_checked_name(call, member_arg_member, entry->member_name, &entry->member_name_length);
    if (status) return status;
    status = store_library_name(call, member_arg_library, entry->libname);
    if (status) return status;
    status = fill_entry_header(call, member_arg_description, member_arg_name_value, transcoding(call));
    if (status) return status;

    append_call_entry(call);
    return status_ok;
}

}  // namespace

int32_t TVX_CDECL insert_catalog(call_frame *frame) {
    return run_insert(frame, member_arg_rc, build_catalog_entry);
}

}  // namespace tvx
