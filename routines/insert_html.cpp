// INSERT_HTML: an HTML item of up to four files, each a file name or a file
// reference with its URL, the main one possibly a file-name pattern; and
// companion files, each with its own URL and MIME type.
#include "routines/routines.h"

#include "tavelnix/keywords.h"

#include "bridge/guards.h"
#include "bridge/host_bridge.h"
#include "bridge/inline.h"
#include "bridge/memory.h"
#include "support/call.h"
#include "support/file_args.h"
#include "support/nested_name.h"
#include "support/owned_text.h"
#include "support/properties.h"
#include "support/text.h"

namespace tvx {

namespace {

enum : int32_t {
    arg_id = 1,
    arg_main_file = 2,
    arg_main_url = 3,
    arg_second_file = 4,
    arg_description = 10,
    arg_name_value = 11,
    arg_rc = 12,
    arg_properties = 13,
};

enum : int32_t { TVX_HTML_PROPERTIES(TVX_KEYWORD_CODE) };

constexpr keyword_row html_keywords[] = {TVX_HTML_PROPERTIES(TVX_KEYWORD_ROW)};
static_assert(indexable(html_keywords));
constexpr keyword_index html_keywords_by_length = index_by_length(html_keywords);

TVX_FORCE_INLINE status_t read_url(routine_call *call, int32_t k, scratch_text *url) {
    status_t status = read_full_character_arg(call, k, url);
    *url = url->first(static_cast<int32_t>(wzstrip(url->data(), as_size(url->length()))));
    return status;
}

// A blank file argument, or a keyword and a colon alone, names no file.
TVX_FORCE_INLINE status_t read_file_arg(routine_call *call, int32_t k, file_argument *file,
                                        bool *given) {
    *given = false;
    scratch_text value;
    status_t status = read_full_character_arg(call, k, &value);
    if (status) return status;
    // The trimmed length: padding holds no colon and ends no name.
    const auto length = static_cast<int32_t>(wzstrip(value.data(), as_size(value.length())));
    if (length == 0) return status_ok;
    status = parse_file_argument(value.data(), length, file);
    if (status) return status;
    *given = file->name_length > 0;
    return status_ok;
}

TVX_FORCE_INLINE status_t copy_text(host_allocator *allocator, const char *data, int32_t length,
                                    char **slot, int32_t *slot_length) {
    return store_text(allocator, data, length, slot, slot_length);
}

status_t store_main_file(routine_call *call, html_entry *entry, const file_argument *file) {
    host_allocator *allocator = call->gcb->allocator;
    if (file->form == file_form_name && find_byte(file->name, file->name_length, '*') >= 0) {
        entry->is_pattern = 1;
        return copy_text(allocator, file->name, file->name_length, &entry->pattern, &entry->pattern_len);
    }
    // The record first, then its one-slot array. The entry reaches a record
    // only through the array, so the record goes into slot 0 the moment the
    // array exists; until then it is released here if the array is refused.
    auto *record = static_cast<html_file *>(allocate_block(allocator, sizeof(html_file), alloc_zeroed));
    if (!record) return status_no_memory;
    // An array of one pointer, not a record.
    // NOLINTNEXTLINE(bugprone-sizeof-expression)
    auto *files =
        static_cast<html_file **>(allocate_block(allocator, sizeof(html_file *), alloc_zeroed));
    if (!files) {
        release_block(allocator, record, sizeof(html_file));
        return status_no_memory;
    }
    entry->main_files = files;
    entry->main_files[0] = record;
    entry->main_count = 1;
    record->form = file->form;
    return copy_text(allocator, file->name, file->name_length, &record->name, &record->name_len);
}

// Arguments 2 to 9 in order; each value is copied out of the scratch buffer
// before the next one is transcoded.
status_t store_files(routine_call *call, html_entry *entry) {
    host_allocator *allocator = call->gcb->allocator;
    file_argument file;
    bool given;
    scratch_text url;
    status_t status = read_file_arg(call, arg_main_file, &file, &given);
    if (status) return status;
    if (given) {
        status = store_main_file(call, entry, &file);
        if (status) return status;
    }
    status = read_url(call, arg_main_url, &url);
    if (status) return status;
    if (entry->main_count > 0) {
        html_file *main = entry->main_files[0];
        status = copy_text(allocator, url.data(), url.length(), &main->url, &main->url_len);
    } else if (entry->is_pattern) {
        status =
            copy_text(allocator, url.data(), url.length(), &entry->pattern_url, &entry->pattern_url_len);
    }  // a URL without a main file has nothing to belong to
    if (status) return status;

    html_file *const others[] = {&entry->second_file, &entry->third_file, &entry->fourth_file};
    int32_t k = arg_second_file;
    for (html_file *other : others) {
        status = read_file_arg(call, k, &file, &given);
        if (status) return status;
        if (given) {
            other->form = file.form;
            status = copy_text(allocator, file.name, file.name_length, &other->name, &other->name_len);
            if (status) return status;
        }
        // Kept whether or not the file was given.
        status = read_url(call, k + 1, &url);
        if (status) return status;
        status = copy_text(allocator, url.data(), url.length(), &other->url, &other->url_len);
        if (status) return status;
        k += 2;
    }
    return status_ok;
}

// While the properties are read, `companions` has one slot per argument
// after the rc, zero-filled, of which the first `stored` hold records.
struct companion_slots {
    int32_t stored;
};

html_companion *latest_companion(html_entry *entry, const companion_slots *slots) {
    return slots->stored > 0 ? entry->companions[slots->stored - 1] : nullptr;
}

status_t add_companion(routine_call *call, html_entry *entry, companion_slots *slots,
                       scratch_text value) {
    if (value.length() == 0) return status_blank_companion;
    file_argument file;
    status_t status = parse_file_argument(value.data(), value.length(), &file);
    if (status) return status;
    // Every property takes an argument, so a slot is always free.
    if (TVX_NEVER(slots->stored >= entry->companion_count)) return status_no_memory;
    host_allocator *allocator = call->gcb->allocator;
    auto *companion =
        static_cast<html_companion *>(allocate_block(allocator, sizeof(html_companion), alloc_zeroed));
    if (!companion) return status_no_memory;
    entry->companions[slots->stored++] = companion;
    companion->file.form = file.form;
    return copy_text(allocator, file.name, file.name_length, &companion->file.name,
                     &companion->file.name_len);
}

// A value given again replaces the earlier one, whose block goes first.
status_t replace_value(routine_call *call, scratch_text value, char **slot, int32_t *slot_length) {
    return replace_text(call->gcb->allocator, value.data(), value.length(), slot, slot_length);
}

status_t apply_html_property(routine_call *call, const keyword_row *keyword, scratch_text value,
                             void *context) {
    html_entry *entry = reinterpret_cast<html_entry *>(call->entry);
    companion_slots *slots = static_cast<companion_slots *>(context);
    switch (keyword->code) {
    case key_encoding: return replace_value(call, value, &entry->encoding, &entry->encoding_len);
    case key_nested_name:
        if (value.length() == 0) entry->nested_name_empty = 1;  // stays set
        return replace_nested_name(call->gcb->allocator, value.data(), value.length(),
                                   &entry->nested_name, &entry->nested_name_len);
    case key_companion_file: return add_companion(call, entry, slots, value);
    case key_companion_url: {
        html_companion *companion = latest_companion(entry, slots);
        if (!companion) return status_url_before_companion;
        return replace_value(call, value, &companion->file.url, &companion->file.url_len);
    }
    case key_companion_mimetype: {
        html_companion *companion = latest_companion(entry, slots);
        if (!companion) return status_mimetype_before_companion;
        return replace_value(call, value, &companion->mimetype, &companion->mimetype_len);
    }
    case key_gpath: return replace_value(call, value, &entry->gpath, &entry->gpath_len);
    case key_gpath_url: return replace_value(call, value, &entry->gpath_url, &entry->gpath_url_len);
    default: return status_bad_property;
    }
}

// Cuts `companions` down to the records stored while the entry is still the
// routine's: a failure then releases the entry whole with the array it had,
// and a linked entry always counts exactly the records it holds.
status_t trim_companions(routine_call *call, html_entry *entry, const companion_slots *slots) {
    if (!entry->companions || TVX_NEVER(slots->stored == entry->companion_count)) return status_ok;
    host_allocator *allocator = call->gcb->allocator;
    uint32_t size = 4u * as_size(entry->companion_count);
    if (slots->stored == 0) {
        release_block(allocator, entry->companions, size);
        entry->companions = nullptr;
        entry->companion_count = 0;
        return status_ok;
    }
    void *smaller = nullptr;
    status_t status = static_cast<status_t>(host_realloc(allocator, entry->companions, size, &smaller,
                                                         4u * as_size(slots->stored), alloc_plain));
    if (status) return status;
    // A host that answers success without a block still holds the old
    // array for us: the entry keeps it, and the failure releases it whole.
    if (!smaller) return status_no_memory;
    entry->companions = static_cast<html_companion **>(smaller);
    entry->companion_count = slots->stored;
    return status_ok;
}

status_t store_properties(routine_call *call, html_entry *entry) {
    int32_t count = call->frame->arg_count;
    for (int32_t k = arg_properties; k <= count; ++k) {
        if (!is_character(argument(call->frame, k))) return status_property_not_character;
    }
    text_value list;
    status_t status = take_property_list(call, arg_properties, &list);
    if (status) return status;

    // One slot per argument after the rc is always enough, since every
    // property takes one; zero-filled, so that slots without a record are
    // passed over if the entry is released before the trim.
    int32_t slot_count = count - arg_rc;
    if (slot_count > 0) {
        if (TVX_NEVER(slot_count > 0x3fffffff)) return status_text_no_memory;
        // Refused, the slot array gives status_text_no_memory, where the
        // entry's other records give status_no_memory.
        auto *companions = static_cast<html_companion **>(
            allocate_block(call->gcb->allocator, 4u * static_cast<uint32_t>(slot_count), alloc_zeroed));
        if (!companions) return status_text_no_memory;
        entry->companions = companions;
        entry->companion_count = slot_count;
    }

    companion_slots slots = {0};
    // Blanks in front of each name are stepped over before its comma is
    // looked for; that finds the same names as looking for the comma first.
    // Every value's type word was checked above, with the list's.
    const property_scan scan =
        scan_of(arg_properties, html_keywords_by_length, apply_html_property,
                {.step_over_leading_blanks = true, .values_required = true}, &slots);
    status = scan_properties(call, &scan, list);
    if (status) return status;
    return trim_companions(call, entry, &slots);
}

// Beside rc, only a wrong kind of description or name/value text is
// reported before the identifier.
status_t check_header_texts(routine_call *call) {
    if (!is_character(argument(call->frame, arg_description))) return status_description_not_character;
    if (!is_character(argument(call->frame, arg_name_value))) return status_name_value_not_character;
    return status_ok;
}

status_t build_html_entry(routine_call *call) {
    status_t status = allocate_entry(call, entry_html);
    if (status) return status;
    html_entry *entry = reinterpret_cast<html_entry *>(call->entry);

    status = store_files(call, entry);
    if (status) return status;
    status = fill_entry_header(call, arg_description, arg_name_value, transcoding(call));
    if (status) return status;
    status = store_properties(call, entry);
    if (status) return status;
    append_call_entry(call);
    return status_ok;
}

}  // namespace

int32_t TVX_CDECL insert_html(call_frame *frame) {
    // The table describes no kind for rc: a value that is not numeric is
    // never written, and the failure goes to the host alone.
    if (!is_numeric(argument(frame, arg_rc))) {
        host_report_status(0, status_rc_not_numeric);
        status_to_rc(frame->task, status_rc_not_numeric);
        return 0;
    }
    return run_insert(frame, arg_rc, build_html_entry, check_header_texts);
}

}  // namespace tvx
