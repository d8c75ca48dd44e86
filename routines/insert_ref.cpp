// INSERT_REF: an entry that holds no data of its own, only a typed reference
// to something kept elsewhere.
#include "routines/routines.h"

#include "tavelnix/entry_codes.h"
#include "tavelnix/keywords.h"

#include "bridge/host_bridge.h"
#include "bridge/memory.h"
#include "support/call.h"
#include "support/keyword_tables.h"
#include "support/owned_text.h"
#include "support/text.h"

namespace tvx {

namespace {

enum : int32_t {
    arg_id = 1,
    arg_type = 2,
    arg_reference = 3,
    arg_description = 4,
    arg_name_value = 5,
    arg_rc = 6,
};

// Searched in this order among the rows of the type's length (through
// the index by length: nine rows), the first that matches giving the code.
constexpr keyword_row ref_type_table[] = {TVX_REF_TYPES(TVX_KEYWORD_ROW)};
static_assert(indexable(ref_type_table));
constexpr keyword_index ref_types_by_length = index_by_length(ref_type_table);

// The type is matched exactly as the program wrote it: programs name these
// types in upper case, and a near miss is a mistake worth reporting, not
// something to guess at. No entry exists yet, so a refusal leaves nothing.
status_t match_ref_type(text_value type, int32_t *code) {
    // host_memcmp(row name, word): the host sees its comparisons, and this
    // routine has always given it the table's name first.
    const keyword_row *row = match_word(lookup_of(ref_types_by_length), type.data, type.length,
                                        word_compare::exact_table_first);
    if (row) {
        *code = row->code;
        return status_ok;
    }
    if (type.length == 0) return status_blank_ref_type;
    // The log keeps the rejected text for whoever reads it; its answer
    // changes nothing here.
    int32_t length = type.length;
    host_log_write(2, &length, static_cast<int32_t>(sizeof length), type.data, length);
    return status_bad_ref_type;
}

status_t build_ref_entry(routine_call *call) {
    int32_t code = 0;
    status_t status = match_ref_type(character_value(call->frame, arg_type), &code);
    if (status) return status;

    status = allocate_entry(call, entry_ref);
    if (status) return status;
    ref_entry *entry = reinterpret_cast<ref_entry *>(call->entry);
    entry->ref_type = code;

    // Copied at once: the scratch buffer is reused by the texts below. A
    // blank reference, or one that transcodes to nothing, owns no block.
    character_arg reference;
    status = read_character_arg(call, arg_reference, ordinary_value, &reference);
    if (status) return status;
    status = store_text(call->gcb->allocator, reference.text.data(), reference.text.length(),
                        &entry->ref_text, &entry->ref_length);
    if (status) return status;

    status = fill_entry_header(call, arg_description, arg_name_value, transcoding(call));
    if (status) return status;

    append_call_entry(call);
    return status_ok;
}

}  // namespace

int32_t TVX_CDECL insert_ref(call_frame *frame) { return run_insert(frame, arg_rc, build_ref_entry); }

}  // namespace tvx
