// INSERT_DATASET: a data set, named by library and member, with how it is
// to be read and transformed.
#include "routines/routines.h"

#include "bridge/host_bridge.h"
#include "support/call.h"
#include "bridge/memory.h"
#include "support/owned_text.h"
#include "support/properties.h"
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
    arg_properties = 7,
};

enum : int32_t {
    key_transformation_type,
    key_csv_flag,
    key_csv_separator,
    key_dataset_options,
    key_allow_read_protected,
};

const property_keyword dataset_keywords[] = {
    TVX_KEYWORD("TRANSFORMATION_TYPE", key_transformation_type),
    TVX_KEYWORD("CSV_FLAG", key_csv_flag),
    TVX_KEYWORD("CSV_SEPARATOR", key_csv_separator),
    TVX_KEYWORD("DATASET_OPTIONS", key_dataset_options),
    TVX_KEYWORD("ALLOW_READ_PROTECTED_MEMBER", key_allow_read_protected),
};

struct word_value {
    const char *text;
    int32_t length;
    uint32_t bits;
};

#define TVX_WORD(text, bits) {text, sizeof(text) - 1, bits}

const word_value csv_flag_values[] = {
    TVX_WORD("NO_VARIABLES", 1),
    TVX_WORD("NO_LABELS", 2),
    TVX_WORD("EXTENDED", 8),
};

enum : uint32_t { protection_read_protected = 1 };

bool value_is(text_value value, const char *text, int32_t length) {
    return value.length == length && host_memcmp(value.data, text, length) == 0;
}

status_t apply_dataset_property(routine_call *call, const property_keyword *keyword,
                                text_value value, void *) {
    dataset_entry *entry = reinterpret_cast<dataset_entry *>(call->entry);
    switch (keyword->code) {
    case key_transformation_type:
        if (!value_is(value, "CSV", 3)) return status_bad_transformation;
        entry->transformation_type = 1;
        return status_ok;
    case key_csv_flag:
        for (const word_value &w : csv_flag_values) {
            if (value_is(value, w.text, w.length)) {
                entry->csv_flags |= w.bits;  // repeated flags accumulate
                return status_ok;
            }
        }
        return status_bad_flag_value;
    case key_csv_separator:
        // The first byte of the value as the routine has it; a blank value
        // is a blank separator.
        entry->csv_separator = value.length > 0 ? value.data[0] : ' ';
        return status_ok;
    case key_dataset_options:
        return replace_terminated_text(call->gcb->allocator, value.data, value.length, alloc_zeroed,
                                       status_no_memory, &entry->dataset_options,
                                       &entry->dataset_options_len);
    case key_allow_read_protected:
        if (value_is(value, "YES", 3)) {
            entry->protection_flags |= protection_read_protected;
        } else if (value_is(value, "NO", 2)) {
            entry->protection_flags &= ~uint32_t{protection_read_protected};
        } else {
            return status_bad_flag_value;
        }
        return status_ok;
    default:
        return status_bad_property;
    }
}

const property_scan dataset_scan = {
    .list_position = arg_properties,
    .keywords = dataset_keywords,
    .keyword_count = sizeof(dataset_keywords) / sizeof(dataset_keywords[0]),
    .handler = apply_dataset_property,
    .context = nullptr,
    .options = {.step_over_leading_blanks = true},
};

status_t build_dataset_entry(routine_call *call) {
    status_t status = allocate_entry(call, entry_dataset);
    if (status) return status;
    dataset_entry *entry = reinterpret_cast<dataset_entry *>(call->entry);
    host_allocator *allocator = call->gcb->allocator;

    // Member name first: checked by the host, and it must fit its room. Only
    // a blank argument skips the check; a name that transcodes to nothing
    // still goes to the host, which refuses it.
    if (character_value(call->frame, arg_member).length > 0) {
        character_arg member;
        status = read_character_arg(call, arg_member, false, status_ok, &member);
        if (status) return status;
        if (host_check_name(0, member.text.data, member.text.length) != 0) return status_bad_name;
        if (member.text.length > dataset_member_room) return status_bad_name;
        copy_bytes(entry->member_name, member.text.data, static_cast<uint32_t>(member.text.length));
        entry->member_name_length = static_cast<int16_t>(member.text.length);
    }

    character_arg library;
    status = read_character_arg(call, arg_library, false, status_ok, &library);
    if (status) return status;
    fill_bytes(entry->libname, ' ', libname_room);
    copy_bytes(entry->libname, library.text.data, as_size(min_int(library.text.length, libname_room)));

    entry->header.owner = call->pkg;
    entry->header.header_constant = entry_header_constant;

    text_value description = character_value(call->frame, arg_description);
    status = store_normalized_text(call->gcb, description.data, description.length,
                                   transcoding(call), &entry->header.description,
                                   &entry->header.description_len);
    if (status) return status;

    // The name/value text keeps its line breaks.
    character_arg name_value;
    status = read_character_arg(call, arg_name_value, false, status_ok, &name_value);
    if (status) return status;
    status = store_text(allocator, name_value.text.data, name_value.text.length, alloc_plain, status_no_memory,
                        &entry->header.name_value, &entry->header.name_value_len);
    if (status) return status;

    if (call->frame->arg_count >= arg_properties) {
        text_value list;
        status = take_property_list(call, arg_properties, &list);
        if (status) return status;
        status = scan_properties(call, &dataset_scan, list);
        if (status) return status;
    }

    append_call_entry(call);
    return status_ok;
}

}  // namespace

int32_t TVX_CDECL insert_dataset(call_frame *frame) { return run_insert(frame, arg_rc, build_dataset_entry); }

}  // namespace tvx
