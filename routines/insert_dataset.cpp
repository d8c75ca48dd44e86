// INSERT_DATASET: a data set, named by library and member, with how it is
// to be read and transformed.
#include "routines/routines.h"

#include "tavelnix/entry_codes.h"
#include "tavelnix/keywords.h"

#include "routines/member_steps.h"
#include "support/owned_text.h"
#include "support/properties.h"
#include "support/text.h"

namespace tvx {

namespace {

// Builds a data set entry from the arguments of one call and links it only when every step has
// succeeded. The entry hangs off the call while names, owner, description and name/value text are
// filled in; then the optional property list, which starts right after the return-code argument,
// is scanned. The scan hands each property to a callback that writes into that same entry, so the
// entry must exist before the scan starts.
enum : int32_t { arg_properties = member_arg_rc + 1 };

// The codes and the table rows below expand from the same list, so a keyword cannot have one
// without the other.
enum : int32_t { TVX_DATASET_PROPERTIES(TVX_KEYWORD_CODE) };

constexpr keyword_row dataset_keywords[] = {TVX_DATASET_PROPERTIES(TVX_KEYWORD_ROW)};
static_assert(indexable(dataset_keywords));
constexpr keyword_index dataset_keywords_by_length = index_by_length(dataset_keywords);

const keyword_row transformation_values[] = {TVX_TRANSFORMATION_VALUES(TVX_KEYWORD_ROW)};

const keyword_row csv_flag_values[] = {TVX_CSV_FLAG_VALUES(TVX_KEYWORD_ROW)};

// Whether a property value allows reading a read-protected member.
const keyword_row yes_no_values[] = {TVX_YES_NO_VALUES(TVX_KEYWORD_ROW)};

// Property values are compared byte for byte.
template <uint32_t count>
const keyword_row *value_word(const keyword_row (&table)[count], scratch_text value) {
    return match_word(table, value.data(), value.length(), word_compare::exact);
}

// Handles one property. When a property is repeated, the later value wins, except for the CSV
// flags, which are ORed together.
status_t apply_dataset_property(routine_call *call, const keyword_row *keyword, scratch_text value,
                                void *) {
    dataset_entry *entry = reinterpret_cast<dataset_entry *>(call->entry);
    const keyword_row *word = nullptr;
    switch (keyword->code) {
    case key_transformation_type:
        word = value_word(transformation_values, value);
        if (!word) return status_bad_transformation;
        // Written only after a match, so a refused value leaves the field as it was.
        entry->transformation_type = word->code;
        return status_ok;
    case key_csv_flag:
        word = value_word(csv_flag_values, value);
        if (!word) return status_bad_flag_value;
        entry->csv_flags |= static_cast<uint32_t>(word->code);  // repeated flags accumulate
        return status_ok;
    // Only one byte is kept: a value of ";," stores ';'. The length test keeps an empty value from
    // being read.
    case key_csv_separator:
        // The first byte of the value as the routine has it; a blank value
        // is a blank separator.
        entry->csv_separator = value.length() > 0 ? value.data()[0] : ' ';
        return status_ok;
    case key_dataset_options:
        return replace_terminated_text(call->gcb->allocator, value.data(), value.length(), alloc_zeroed,
                                       status_no_memory, &entry->dataset_options,
                                       &entry->dataset_options_len);
    case key_allow_read_protected:
        word = value_word(yes_no_values, value);
        if (!word) return status_bad_flag_value;
        // Both answers write the bit, so a yes followed by a no leaves it clear, and the other
        // protection flags are untouched.
        if (word->code) {
            entry->protection_flags |= TVX_PROTECTION_READ_PROTECTED;
        } else {
            entry->protection_flags &= ~uint32_t{TVX_PROTECTION_READ_PROTECTED};
        }
        return status_ok;
    // A keyword added to the property list without a case above ends up here and is refused.
    default: return status_bad_property;
    }
}

constexpr property_scan dataset_scan =
    scan_of(arg_properties, dataset_keywords_by_length, apply_dataset_property,
            {.step_over_leading_blanks = true});

status_t build_dataset_entry(routine_call *call) {
    status_t status = allocate_entry(call, entry_dataset);
    if (status) return status;
    dataset_entry *entry = reinterpret_cast<dataset_entry *>(call->entry);
    host_allocator *allocator = call->gcb->allocator;

    // Member name first.
    status = store_checked_name(call, member_arg_member, entry->member_name, &entry->member_name_length);
    if (status) return status;
    status = store_library_name(call, member_arg_library, entry->libname);
    if (status) return status;
    set_entry_owner(call);

    text_value description = character_value(call->frame, member_arg_description);
    status = store_normalized_in_call(call, description, transcoding(call), &entry->header.description,
                                      &entry->header.description_len);
    if (status) return status;

    // The name/value text keeps its line breaks.
    character_arg name_value;
    status = read_character_arg(call, member_arg_name_value, ordinary_value, &name_value);
    if (status) return status;
    status = store_text(allocator, name_value.text.data(), name_value.text.length(),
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

int32_t TVX_CDECL insert_dataset(call_frame *frame) {
    return run_insert(frame, member_arg_rc, build_dataset_entry);
}

}  // namespace tvx
