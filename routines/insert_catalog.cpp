// INSERT_CATALOG: a catalog named by library and catalog name. The entry
// records the names only; the catalog itself is never read here.
#include "routines/routines.h"

#include "bridge/host_bridge.h"
#include "support/call.h"
#include "bridge/memory.h"
#include "support/text.h"

namespace tvx {

namespace {

enum : int32_t {
    arg_id = 1,
    arg_library = 2,
    arg_catalog = 3,
    arg_description = 4,
    arg_name_value = 5,
    arg_rc = 6,
};

constexpr int32_t catalog_name_room = static_cast<int32_t>(sizeof(catalog_entry::member_name));

status_t build_catalog_entry(routine_call *call) {
    status_t status = allocate_entry(call, entry_catalog);
    if (status) return status;
    catalog_entry *entry = reinterpret_cast<catalog_entry *>(call->entry);
    entry->catalog_fixed = catalog_fixed_value;

    // The catalog name comes first and is checked before the library name is
    // looked at. Whether there is a name to check is decided on the value as
    // given; the check itself sees what transcoding made of it.
    if (character_value(call->frame, arg_catalog).length > 0) {
        character_arg catalog;
        status = read_character_arg(call, arg_catalog, false, status_ok, &catalog);
        if (status) return status;
        if (host_check_name(0, catalog.text.data, catalog.text.length) != 0) return status_bad_name;
        // The host's rules may allow names the entry has no room for; such
        // a name is refused rather than cut, so no entry names another
        // catalog than the program asked for.
        if (catalog.text.length > catalog_name_room) return status_bad_name;
        copy_bytes(entry->member_name, catalog.text.data, as_size(catalog.text.length));
        entry->member_name_length = static_cast<int16_t>(catalog.text.length);
    }

    character_arg library;
    status = read_character_arg(call, arg_library, false, status_ok, &library);
    if (status) return status;
    fill_bytes(entry->libname, ' ', libname_room);
    copy_bytes(entry->libname, library.text.data, as_size(min_int(library.text.length, libname_room)));

    entry->header.owner = call->pkg;
    entry->header.header_constant = entry_header_constant;

    status = store_header_texts(call, arg_description, arg_name_value, transcoding(call));
    if (status) return status;

    append_call_entry(call);
    return status_ok;
}

}  // namespace

int32_t TVX_CDECL insert_catalog(call_frame *frame) { return run_insert(frame, arg_rc, build_catalog_entry); }

}  // namespace tvx
