// INSERT_VIEWER: the file the host is to show a package with, named by its
// path or by a file reference, with its viewer type and encoding.
#include "routines/routines.h"

#include "tavelnix/entry_codes.h"
#include "tavelnix/keywords.h"

#include "bridge/memory.h"
#include "support/call.h"
#include "support/file_args.h"
#include "support/owned_text.h"
#include "support/properties.h"
#include "support/text.h"

namespace tvx {

namespace {

enum : int32_t {
    arg_id = 1,
    arg_file = 2,
    arg_mime_type = 3,
    arg_description = 4,
    arg_name_value = 5,
    arg_rc = 6,
    arg_properties = 7,
};

enum : int32_t { TVX_VIEWER_PROPERTIES(TVX_KEYWORD_CODE) };

const keyword_row viewer_keywords[] = {TVX_VIEWER_PROPERTIES(TVX_KEYWORD_ROW)};

const keyword_row viewer_types[] = {TVX_VIEWER_TYPES(TVX_KEYWORD_ROW)};

status_t viewer_property(routine_call *call, const keyword_row *keyword, scratch_text value, void *) {
    viewer_entry *entry = reinterpret_cast<viewer_entry *>(call->entry);
    switch (keyword->code) {
    case key_viewer_type: {
        const keyword_row *type =
            match_word(viewer_types, value.data(), value.length(), word_compare::case_blind);
        if (!type) return status_bad_viewer_type;
        entry->viewer_type = type->code;  // a later one overrides
        return status_ok;
    }
    case key_encoding:
        return replace_text(call->gcb->allocator, value.data(), value.length(), &entry->encoding,
                            &entry->encoding_len, {alloc_zeroed, status_text_no_memory});
    default: return status_bad_property;
    }
}

// Names are matched without regard to case, the value of each is read
// before its name is judged, and the cursor moves by a name's own length.
constexpr property_scan viewer_scan = scan_of(arg_properties, viewer_keywords, viewer_property,
                                              {.case_blind = true, .value_before_match = true});

status_t store_file_name(routine_call *call, viewer_entry *entry) {
    scratch_text value;
    file_argument file;
    status_t status = read_file_argument(call, arg_file, &file, &value);
    if (status) return status;
    status =
        store_text(call->gcb->allocator, file.name, file.name_length, &entry->name, &entry->name_len);
    if (status) return status;
    entry->form = file.form;
    return status_ok;
}

status_t build_viewer_entry(routine_call *call) {
    text_value list;
    status_t status = take_property_list_if_given(call, arg_properties, &list);
    if (status) return status;

    status = allocate_entry(call, entry_viewer);
    if (status) return status;
    viewer_entry *entry = reinterpret_cast<viewer_entry *>(call->entry);

    // The properties come before the file argument: a bad property is
    // reported even when the file argument is bad too.
    status = scan_properties(call, &viewer_scan, list);
    if (status) return status;

    status = store_file_name(call, entry);
    if (status) return status;

    if (entry->viewer_type == 0) entry->viewer_type = TVX_VIEWER_TYPE_HTML;
    status = fill_entry_header(call, arg_description, arg_name_value, transcoding(call));
    if (status) return status;

    status = store_mime_type(call, arg_mime_type);
    if (status) return status;

    append_call_entry(call);
    return status_ok;
}

}  // namespace

int32_t TVX_CDECL insert_viewer(call_frame *frame) {
    return run_insert(frame, arg_rc, build_viewer_entry);
}

}  // namespace tvx
