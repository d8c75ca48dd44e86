// INSERT_FILE: a text or binary file, named by its path or by a file
// reference, with a MIME type, a path and a destination file name.
#include "routines/routines.h"

#include "tavelnix/keywords.h"

#include "bridge/guards.h"
#include "bridge/host_bridge.h"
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
    arg_file_type = 3,
    arg_mime_type = 4,
    arg_description = 5,
    arg_name_value = 6,
    arg_rc = 7,
    arg_properties = 8,
};

enum : int32_t { TVX_FILE_PROPERTIES(TVX_KEYWORD_CODE) };

const keyword_row file_keywords[] = {TVX_FILE_PROPERTIES(TVX_KEYWORD_ROW)};

status_t apply_file_property(routine_call *call, const keyword_row *keyword, scratch_text value,
                             void *) {
    file_entry *entry = reinterpret_cast<file_entry *>(call->entry);
    host_allocator *allocator = call->gcb->allocator;
    switch (keyword->code) {
    case key_path:
        return replace_terminated_text(allocator, value.data(), value.length(), alloc_zeroed,
                                       status_no_memory, &entry->path, &entry->path_len);
    case key_destination_filename:
        return replace_terminated_text(allocator, value.data(), value.length(), alloc_plain,
                                       status_no_memory, &entry->destination_filename,
                                       &entry->destination_filename_len);
    default: return status_bad_property;
    }
}

constexpr property_scan file_scan =
    scan_of(arg_properties, file_keywords, apply_file_property, {.step_over_leading_blanks = true});

// What the call holds between the file argument and the entry: the parsed
// name, and its own copy when transcoding left it in the scratch buffer,
// which the property list's transcoding is about to overwrite.
struct kept_name {
    file_argument file;
    char *copy;
    int32_t copy_length;
};

const keyword_row file_types[] = {TVX_FILE_TYPES(TVX_KEYWORD_ROW)};

status_t file_type_of(routine_call *call, int32_t *type) {
    character_arg arg;
    status_t status = read_character_arg(call, arg_file_type, blank_transcoded, &arg);
    if (status) return status;
    const keyword_row *row =
        match_word(file_types, arg.text.data(), arg.text.length(), word_compare::exact);
    if (!row) return status_bad_file_type;
    *type = row->code;
    return status_ok;
}

// The name is copied when it lies in the scratch buffer.
status_t take_file_name(routine_call *call, kept_name *kept) {
    scratch_text value;
    status_t status = read_file_argument(call, arg_file, &kept->file, &value);
    if (status) return status;
    if (TVX_ALWAYS(value.data()) && value.data() == call->gcb->scratch) {
        status = store_text(call->gcb->allocator, kept->file.name, kept->file.name_length, &kept->copy,
                            &kept->copy_length);
        if (status) return status;
        kept->file.name = nullptr;
    }
    return status_ok;
}

status_t build_file_entry(routine_call *call, kept_name *kept) {
    int32_t type = 0;
    status_t status = file_type_of(call, &type);
    if (status) return status;
    status = take_file_name(call, kept);
    if (status) return status;

    text_value list;
    status = take_property_list_if_given(call, arg_properties, &list);
    if (status) return status;

    status = allocate_entry(call, type);
    if (status) return status;
    file_entry *entry = reinterpret_cast<file_entry *>(call->entry);
    host_allocator *allocator = call->gcb->allocator;

    status = scan_properties(call, &file_scan, list);
    if (status) return status;

    if (kept->file.name) {
        status = store_text(allocator, kept->file.name, kept->file.name_length, &entry->name,
                            &entry->name_len);
        if (status) return status;
    } else {
        // The copy made before the list was transcoded now belongs to the entry.
        entry->name = kept->copy;
        entry->name_len = kept->copy_length;
        kept->copy = nullptr;
        kept->copy_length = 0;
    }
    entry->form = kept->file.form;
    status = fill_entry_header(call, arg_description, arg_name_value, transcoding(call));
    if (status) return status;

    status = store_mime_type(call, arg_mime_type);
    if (status) return status;

    append_call_entry(call);
    return status_ok;
}

// A file name copied out of the scratch buffer belongs to the call until
// the entry takes it; a failure before that releases it here.
status_t insert_file_steps(routine_call *call) {
    kept_name kept = {{0, nullptr, 0}, nullptr, 0};
    status_t status = build_file_entry(call, &kept);
    if (kept.copy) release_text(call->gcb->allocator, &kept.copy, &kept.copy_length);
    return status;
}

}  // namespace

int32_t TVX_CDECL insert_file(call_frame *frame) { return run_insert(frame, arg_rc, insert_file_steps); }

}  // namespace tvx
