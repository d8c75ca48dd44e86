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

// What a file record of an HTML entry owns besides itself.
void release_record_texts(host_allocator *allocator, html_file *file) {
    release_html_file_texts(allocator, file);
}
void release_record_texts(host_allocator *allocator, html_companion *companion) {
    release_html_file_texts(allocator, &companion->file);
    release_counted(allocator, companion->mimetype, companion->mimetype_len);
}

// An array of count records, each released with its texts, then the array.
template <typename Record>
void release_records(host_allocator *allocator, Record **records, int32_t count) {
    if (!records) return;
    for (int32_t i = 0; i < count; ++i) {
        Record *record = records[i];
        if (!record) continue;
        release_record_texts(allocator, record);
        release_block(allocator, record, sizeof(Record));
    }
    release_block(allocator, records, 4u * as_size(count));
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

// The rounds a body is released in, in the order a host watching its
// allocator sees them: the host's file reference, the texts, the arrays of
// file records with their records, the file records held in place.
enum class release_round { host_file, texts, record_arrays, records_in_place };
constexpr release_round release_rounds[] = {release_round::host_file, release_round::texts,
                                            release_round::record_arrays,
                                            release_round::records_in_place};

// What each field's owner word (TVX_FIELDS_, package_records.h) releases,
// and in which round.
#define TVX_RELEASE_keeps(member, length)
#define TVX_RELEASE_host_file(member, form)                                    \
    if (round == release_round::host_file && body->form == file_form_host_ref) \
        host_release_file(body->member, release_context);
#define TVX_RELEASE_text(member, length) \
    if (round == release_round::texts) release_counted(allocator, body->member, body->length);
#define TVX_RELEASE_block(member, length)              \
    if (round == release_round::texts && body->member) \
        release_block(allocator, body->member, as_size(body->length));
#define TVX_RELEASE_terminated(member, length) \
    if (round == release_round::texts) release_terminated(allocator, body->member, body->length);
#define TVX_RELEASE_named(member, length)                   \
    if (round == release_round::texts && body->length != 0) \
        release_terminated(allocator, body->member, body->length);
#define TVX_RELEASE_files(member, count) \
    if (round == release_round::record_arrays) release_records(allocator, body->member, body->count);
#define TVX_RELEASE_companions(member, count) TVX_RELEASE_files(member, count)
#define TVX_RELEASE_file_texts(member, length) \
    if (round == release_round::records_in_place) release_html_file_texts(allocator, &body->member);
#define TVX_RELEASE_FIELD(name, member, length, shape, owns) TVX_RELEASE_##owns(member, length)

// The blocks the body of a listed kind owns, as its TVX_FIELDS_ list says,
// round by round. No default: a kind of TVX_ENTRY_KINDS without its case
// here fails the build.
void dispose_body(host_allocator *allocator, uint32_t release_context, package_entry *entry) {
    (void)release_context;
    // Kinds that share a body share their steps, so some generated cases are alike.
    // NOLINTBEGIN(bugprone-branch-clone)
    switch (static_cast<entry_type_code>(entry->entry_type)) {
#define TVX_DISPOSE_CASE(code, name, body_record, owns)             \
    case code: {                                                    \
        body_record *body = reinterpret_cast<body_record *>(entry); \
        for (const release_round round : release_rounds) {          \
            (void)round;                                            \
            (void)body;                                             \
            TVX_FIELDS_OF(body_record, TVX_RELEASE_FIELD)           \
        }                                                           \
        break;                                                      \
    }
        TVX_ENTRY_KINDS(TVX_DISPOSE_CASE)
#undef TVX_DISPOSE_CASE
    }
    // NOLINTEND(bugprone-branch-clone)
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
