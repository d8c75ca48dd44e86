/*
 * Takes apart a package entry that was never linked, giving every block it owns back to the host
 * allocator. dispose_entry drives the work: the header's blocks go first, then the blocks of the
 * body that the entry's type selects, and last the entry itself. The pointers and lengths are read
 * from the entry throughout, so it has to stay allocated until the end. Nothing is set to null on
 * the way, so an entry or a property chain may be passed in once and not touched afterwards.
 */
#include "support/packages.h"

#include "bridge/guards.h"
#include "bridge/host_bridge.h"
#include "bridge/memory.h"

namespace tvx {

namespace {

// An exact-length text of an entry, released when its length says there is
// one. The entry is going away, so unlike owned_text.h's release_text it
// leaves the slot as it is.
void release_counted(host_allocator *allocator, char *text, int32_t length) {
    // The size handed back is the bare length, with no room for a NUL: a text of 5 bytes is a
    // block of 5.
    if (length != 0 && TVX_ALWAYS(text)) release_block(allocator, text, as_size(length));
}

// A NUL-terminated block of length + 1 bytes.
void release_terminated(host_allocator *allocator, char *text, int32_t length) {
    // Here the pointer decides, not the length: an empty text that has a block is still a block of
    // 1 byte.
    if (text) release_block(allocator, text, as_size(length) + 1u);
}

// Releases the texts only. The html_file itself may be a block of its own or a part of a larger
// record, so that is left to the caller.
void release_html_file_texts(host_allocator *allocator, html_file *file) {
    release_counted(allocator, file->name, file->name_len);
    release_counted(allocator, file->url, file->url_len);
    release_counted(allocator, file->spare_text, file->spare_len);
}

void dispose_html_body(host_allocator *allocator, html_entry *html) {
    release_counted(allocator, html->pattern, html->pattern_len);
    release_counted(allocator, html->pattern_url, html->pattern_url_len);
    release_counted(allocator, html->encoding, html->encoding_len);
    if (html->nested_name_len != 0) {
        release_terminated(allocator, html->nested_name, html->nested_name_len);
    }
    release_counted(allocator, html->gpath, html->gpath_len);
    release_counted(allocator, html->gpath_url, html->gpath_url_len);
    if (html->main_files) {
        for (int32_t i = 0; i < html->main_count; ++i) {
            html_file *file = html->main_files[i];
            // A null slot owns nothing and is skipped, but it still counts in the size of the
            // array released below.
            if (!file) continue;
            release_html_file_texts(allocator, file);
            release_block(allocator, file, sizeof(html_file));
        }
        // The array holds 4-byte pointers, so a main_count of 3 gives back 12 bytes. The files had
        // to go first, since they are reached through it.
        release_block(allocator, html->main_files, 4u * as_size(html->main_count));
    }
    if (html->companions) {
        for (int32_t i = 0; i < html->companion_count; ++i) {
            html_companion *companion = html->companions[i];
            if (!companion) continue;
            // This file lies inside the companion, so its storage goes with the companion's block.
            release_html_file_texts(allocator, &companion->file);
            release_counted(allocator, companion->mimetype, companion->mimetype_len);
            release_block(allocator, companion, sizeof(html_companion));
        }
        release_block(allocator, html->companions, 4u * as_size(html->companion_count));
    }
    // These three files are members of the html entry. Only their texts are released here, and
    // dispose_entry gives back the rest with the entry.
    release_html_file_texts(allocator, &html->second_file);
    release_html_file_texts(allocator, &html->third_file);
    release_html_file_texts(allocator, &html->fourth_file);
}

}  // namespace

namespace {

// The blocks every entry's header may own, whoever filled them.
void dispose_header(host_allocator *allocator, package_entry *entry) {
    release_counted(allocator, entry->description, entry->description_len);
    release_counted(allocator, entry->name_value, entry->name_value_len);
    if (entry->mime_type) release_block(allocator, entry->mime_type, as_size(entry->mime_type_len));
    if (entry->extra_block) {
        release_block(allocator, entry->extra_block, as_size(entry->extra_block_size));
    }
    if (entry->properties) free_property_chain(entry->properties, allocator);
    if (entry->terminated_text) {
        // No length is stored for this text, so it is counted up to its NUL: "abc" gives n = 3 and
        // a block of 4 bytes.
        uint32_t n = 0;
        while (entry->terminated_text[n]) ++n;
        release_block(allocator, entry->terminated_text, n + 1u);
    }
}

// The blocks the body of a listed kind owns. No default: a kind of
// TVX_ENTRY_KINDS without its case here fails the build.
void dispose_body(host_allocator *allocator, uint32_t release_context, package_entry *entry) {
    // The type alone decides which record the entry is cast to, so it must match the record that
    // was allocated.
    switch (static_cast<entry_type_code>(entry->entry_type)) {
    case entry_nested_package: {
        nested_package_entry *nested = reinterpret_cast<nested_package_entry *>(entry);
        if (nested->nested_name_len != 0) {
            release_terminated(allocator, nested->nested_name, nested->nested_name_len);
        }
        break;
    }
    case entry_html: dispose_html_body(allocator, reinterpret_cast<html_entry *>(entry)); break;
    case entry_dataset: {
        dataset_entry *dataset = reinterpret_cast<dataset_entry *>(entry);
        release_terminated(allocator, dataset->dataset_options, dataset->dataset_options_len);
        break;
    }
    case entry_text_file:
    case entry_binary_file: {
        file_entry *file = reinterpret_cast<file_entry *>(entry);
        // Only this form holds a host file reference to hand back, and it is the one use of
        // release_context. The texts below are released for either form.
        if (file->form == file_form_host_ref) {
            host_release_file(file->file_reference, release_context);
        }
        release_counted(allocator, file->name, file->name_len);
        release_terminated(allocator, file->path, file->path_len);
        release_counted(allocator, file->spare_text, file->spare_len);
        release_terminated(allocator, file->destination_filename, file->destination_filename_len);
        break;
    }
    case entry_ref: {
        ref_entry *ref = reinterpret_cast<ref_entry *>(entry);
        if (ref->ref_text) release_block(allocator, ref->ref_text, as_size(ref->ref_length));
        break;
    }
    case entry_viewer: {
        viewer_entry *viewer = reinterpret_cast<viewer_entry *>(entry);
        release_counted(allocator, viewer->name, viewer->name_len);
        release_counted(allocator, viewer->spare_text, viewer->spare_len);
        release_counted(allocator, viewer->encoding, viewer->encoding_len);
        break;
    }
    case entry_mddb:
    case entry_dmdb:
    case entry_fdb:
    case entry_sqlview:
    case entry_catalog: break;  // their bodies own no block
    }
}

}  // namespace

void dispose_entry(host_allocator *allocator, uint32_t release_context, package_entry *entry) {
    if (TVX_NEVER(!entry)) return;
    // Done before the type is looked up, so the header's blocks are released even for a kind
    // without a size.
    dispose_header(allocator, entry);
    // Every entry gets its type as it is allocated: a kind the list does not
    // know has no size, so its body and block stay where they are.
    const uint32_t size = entry_size_of(entry->entry_type);
    if (TVX_NEVER(size == 0)) return;
    dispose_body(allocator, release_context, entry);
    // The size is that of the kind's whole record, not of the common header.
    release_block(allocator, entry, size);
}

void free_property_chain(property_record *first, host_allocator *allocator) {
    property_record *record = first;
    while (record) {
        // Read now, because the record is gone by the time the loop moves on.
        property_record *next = record->next;
        release_terminated(allocator, record->name, record->name_len);
        for (int32_t i = 0; i < record->value_count; ++i) {
            property_value *value = property_value_at(record, i);
            release_terminated(allocator, value->text, value->text_len);
        }
        // The one block here released without a computed size: 0 is passed along with
        // release_sized_by_host. The texts of its name and values go first, as they are found
        // through the record.
        release_block(allocator, record, 0, release_sized_by_host);
        record = next;
    }
}

}  // namespace tvx
