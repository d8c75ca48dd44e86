// What every routine shares: reading the call frame, measuring character
// values, and turning a failure into rc and a message the host can show.
#pragma once

#include "bridge/guards.h"
#include "bridge/inline.h"
#include "bridge/memory.h"
#include "support/file_args.h"
#include "support/packages.h"
#include "support/text.h"
#include "support/transcode.h"
#include "tavelnix/call_frame.h"
#include "tavelnix/package_records.h"
#include "tavelnix/status.h"

namespace tvx {

// A character value as a routine uses it: the host's bytes and their trimmed
// length (trailing blanks dropped, leading blanks kept).
struct text_value {
    const char *data;
    int32_t length;
};

struct routine_call;

// A character value that may lie in the control block's scratch buffer. It
// is good until the next transcoding in the same call, which rewrites the
// buffer. Checking builds (TVX_CHECK_SCRATCH) stamp a value read into the
// buffer with the call's scratch generation and stop the call when it is
// used after that generation has ended; other builds hold the bytes alone.
class scratch_text {
public:
    constexpr scratch_text() = default;
    // Bytes outside the scratch buffer: the host's own, or a copy.
    explicit constexpr scratch_text(text_value bytes) : bytes_(bytes) {}
    // `length` bytes at the start of the call's scratch buffer, just written.
    static scratch_text in_scratch(const routine_call *call, int32_t length);

    const char *data() const {
        check();
        return bytes_.data;
    }
    int32_t length() const {
        check();
        return bytes_.length;
    }
    // The same bytes cut to `length`, good as long as these are.
    scratch_text first(int32_t length) const {
        scratch_text cut = *this;
        cut.check();
        cut.bytes_.length = length;
        return cut;
    }

private:
    text_value bytes_{nullptr, 0};
#ifdef TVX_CHECK_SCRATCH
    const uint32_t *generation_now_ = nullptr;  // null: not in the scratch buffer
    uint32_t generation_ = 0;
    void check() const {
        if (generation_now_ && *generation_now_ != generation_) __builtin_trap();
    }
#else
    void check() const {}
#endif
};

// Argument k (from 1); null when the call has fewer arguments.
inline arg_slot *argument(const call_frame *frame, int32_t k) {
    if (TVX_NEVER(!frame) || k < 1 || k > frame->arg_count) return nullptr;
    // frame_slot's slot reached from the frame by pointer arithmetic, so
    // that the compiler knows it is not null and drops the callers' tests.
    const uintptr_t offset =
        reinterpret_cast<uintptr_t>(frame_slot(frame, k)) - reinterpret_cast<uintptr_t>(frame);
    return reinterpret_cast<arg_slot *>(reinterpret_cast<char *>(const_cast<call_frame *>(frame)) +
                                        offset);
}
inline bool is_numeric(const arg_slot *slot) {
    return TVX_ALWAYS(slot) && (slot->type & 0xffu) == arg_numeric;
}
inline bool is_character(const arg_slot *slot) {
    return TVX_ALWAYS(slot) && (slot->type & 0xffu) == arg_character;
}
// The double behind a numeric argument, null when there is none.
inline double *numeric_value(const call_frame *frame, int32_t k) {
    arg_slot *slot = argument(frame, k);
    return slot ? static_cast<double *>(slot->value) : nullptr;
}
// The trimmed character value held by a slot already found.
inline text_value slot_text(const arg_slot *slot) {
    if (TVX_NEVER(!slot->value)) return {nullptr, 0};
    const char_arg *value = static_cast<const char_arg *>(slot->value);
    return {value->data, static_cast<int32_t>(wzstrip(value->data, value->length))};
}
// The trimmed character value of argument k; empty when absent.
inline text_value character_value(const call_frame *frame, int32_t k) {
    arg_slot *slot = argument(frame, k);
    if (TVX_NEVER(!slot)) return {nullptr, 0};
    return slot_text(slot);
}

// The message code a program sees for `status`: 0 for success or a status
// without a code, -1 for the generic failure, else group * 10000 + number,
// negative unless the status is marked positive.
int32_t message_code_of(status_t status);

// Returns the message code of `status`, and also records its message in the
// task's message record, creating the instance state and that record first
// when the task has none (and stopping the host when it cannot).
int32_t status_to_rc(host_task *task, status_t status);

// A routine's call from first step to last: the frame, where rc lives, the
// control block and package once found, and the entry while it is built.
struct routine_call {
    call_frame *frame;
    double *rc;
    gcb_dmp *gcb;
    package *pkg;
    package_entry *entry;  // owned by the routine until appended
    char *private_copy;    // a private block (a transcoded list), released at the end
    uint32_t private_copy_size;
    // What this call's transcodings have left in the scratch buffer (kept
    // here, never in the module or the control block: it holds for this call only).
    scratch_use scratch;
#ifdef TVX_CHECK_SCRATCH
    uint32_t scratch_generation;  // one more for every transcoding in the call
#endif
};

// Writes 0 into rc (argument `rc_position`) and sets up the call.
inline void open_call(routine_call *call, call_frame *frame, int32_t rc_position) {
    call->frame = frame;
    call->rc = numeric_value(frame, rc_position);
    call->gcb = nullptr;
    call->pkg = nullptr;
    call->entry = nullptr;
    call->private_copy = nullptr;
    call->private_copy_size = 0;
    call->scratch = {false, 0};
#ifdef TVX_CHECK_SCRATCH
    call->scratch_generation = 0;
#endif
    if (call->rc) *call->rc = 0;
}

// The package named by argument `id_position`: missing value, control block
// and package lookup, in that order.
inline status_t find_target_package(routine_call *call, int32_t id_position) {
    double *id = numeric_value(call->frame, id_position);
    if (TVX_NEVER(!id) || is_missing(*id)) return status_missing_id;
    status_t status = find_control_block(&call->gcb);
    if (status) return status;
    return find_package(call->gcb, *id, &call->pkg);
}

// Allocates the entry zero-filled from the control block and stores its
// type at once, so that it can always be disposed of whole.
inline status_t allocate_entry(routine_call *call, int32_t type) {
    package_entry *entry = static_cast<package_entry *>(
        allocate_block(call->gcb->allocator, entry_size_of(type), alloc_zeroed));
    if (!entry) return status_no_memory;
    entry->entry_type = type;
    call->entry = entry;
    return status_ok;
}

// Links the built entry into the package; the routine no longer owns it.
inline void append_call_entry(routine_call *call) {
    append_entry(call->pkg, call->entry);
    call->entry = nullptr;
}

// What read_character_arg found at the position asked for.
enum class arg_found : uint8_t {
    absent,         // the call has fewer arguments
    not_character,  // its type word is not character
    character,
};

// A character argument as read_character_arg leaves it. Its text is empty
// unless it was found as a character value: a caller whose reading has
// status_ok as `not_character` reads an absent or non-character argument as
// blank.
struct character_arg {
    arg_found found;
    scratch_text text;
};

// The value to use after transcoding `value`, which may be the scratch buffer.
status_t transcode_value(routine_call *call, text_value value, scratch_text *out);

// transcode_value's steps, inline where a routine reads its arguments.
TVX_FORCE_INLINE status_t transcode_in_call(routine_call *call, text_value value, scratch_text *out) {
#ifdef TVX_CHECK_SCRATCH
    ++call->scratch_generation;
#endif
    int32_t length = value.length, changed = 0;
    status_t status = transcode_in_buffer(call->gcb, value.data, &length, &changed, &call->scratch);
    if (status) return status;
    *out = changed ? scratch_text::in_scratch(call, length) : scratch_text(value);
    return status_ok;
}

inline bool transcoding(const routine_call *call) { return call->frame->mode == mode_transcode; }

// How read_character_arg takes an argument: whether a blank value goes
// through the host's transcoding too, and the call's status for a value
// whose type word is not character (status_ok: the caller reads it as
// blank, from `found`).
struct character_reading {
    bool transcode_blank;
    status_t not_character;
};
// An ordinary value: a blank one is left as it is, another type reads as blank.
constexpr character_reading ordinary_value = {false, status_ok};
// A value the host transcodes even when blank (INSERT_FILE's file type).
constexpr character_reading blank_transcoded = {true, status_ok};
// A property's value: transcoded even blank, and refused when not character.
constexpr character_reading property_value = {true, status_property_not_character};

// Argument k as the routine uses a character value: refused with
// `how.not_character` when its type word is not character (it is then
// never read as one), trimmed, and transcoded when the frame asks for it
// (a blank value too when `how.transcode_blank`). The bytes may lie in the
// control block's scratch buffer, valid until the next transcoding.
TVX_FORCE_INLINE status_t read_character_arg(routine_call *call, int32_t k, character_reading how,
                                             character_arg *out) {
    // The slot, its type word and its trimmed length are each read once.
    arg_slot *slot = argument(call->frame, k);
    if (!slot) {
        *out = {arg_found::absent, scratch_text()};
        return status_ok;
    }
    if ((slot->type & 0xffu) != arg_character) {
        *out = {arg_found::not_character, scratch_text()};
        return how.not_character;
    }
    *out = {arg_found::character, scratch_text()};
    text_value value = slot_text(slot);
    if (transcoding(call) && (value.length > 0 || how.transcode_blank)) {
        return transcode_in_call(call, value, &out->text);
    }
    out->text = scratch_text(value);
    return status_ok;
}

// Argument k at its full length, trailing blanks included, transcoded when
// the frame asks (a blank value too). Anything but a character value is an
// empty one. The bytes may lie in the scratch buffer.
TVX_FORCE_INLINE status_t read_full_character_arg(routine_call *call, int32_t k, scratch_text *out) {
    *out = scratch_text();
    arg_slot *slot = argument(call->frame, k);
    text_value value = {nullptr, 0};
    if (TVX_ALWAYS(is_character(slot)) && TVX_ALWAYS(slot->value)) {
        const char_arg *given = static_cast<const char_arg *>(slot->value);
        value = {given->data, given->length};
    }
    if (transcoding(call)) return transcode_in_call(call, value, out);
    *out = scratch_text(value);
    return status_ok;
}

// A file argument (argument k) parsed as it was given, trailing blanks
// included: an all-blank value has no colon rather than no text. `value`
// is the argument as read, which may be the scratch buffer; the name is a
// stretch of it.
inline status_t read_file_argument(routine_call *call, int32_t k, file_argument *file,
                                   scratch_text *value) {
    status_t status = read_full_character_arg(call, k, value);
    if (status) return status;
    return parse_file_argument(value->data(), value->length(), file);
}

// store_normalized_in_call's transcoding path, its steps inline in one
// function of its own: the plain path stays a call of normalize_text.
status_t store_transcoded_normalized(routine_call *call, text_value value, char **out,
                                     int32_t *out_length);

// A character value made one line by normalize_text for the entry,
// transcoded first when asked (through transcode_in_call, which rewrites the
// scratch buffer and moves the call's scratch generation on). A blank value
// has no text.
inline status_t store_normalized_in_call(routine_call *call, text_value value, bool transcode,
                                         char **out, int32_t *out_length) {
    if (value.length <= 0) return status_ok;
    if (transcode) return store_transcoded_normalized(call, value, out, out_length);
    gcb_dmp *gcb = call->gcb;
    return normalize_text(value.data, value.length, out, out_length, &gcb->line_break, gcb->allocator);
}

// The entry's description and name/value text (arguments at the two
// positions), each transcoded first when `transcode` and made one line by
// normalize_text; a blank text has no block.
TVX_FORCE_INLINE status_t store_header_texts(routine_call *call, int32_t description_position,
                                             int32_t name_value_position, bool transcode) {
    package_entry *header = call->entry;
    status_t status =
        store_normalized_in_call(call, character_value(call->frame, description_position), transcode,
                                 &header->description, &header->description_len);
    if (status) return status;
    return store_normalized_in_call(call, character_value(call->frame, name_value_position), transcode,
                                    &header->name_value, &header->name_value_len);
}

// The header fields of every entry but a nested package's: the package that
// holds it and the header constant.
inline void set_entry_owner(routine_call *call) {
    call->entry->owner = call->pkg;
    call->entry->header_constant = entry_header_constant;
}

// set_entry_owner, then store_header_texts.
TVX_FORCE_INLINE status_t fill_entry_header(routine_call *call, int32_t description_position,
                                            int32_t name_value_position, bool transcode) {
    set_entry_owner(call);
    return store_header_texts(call, description_position, name_value_position, transcode);
}

// The MIME type (argument `position`) kept as given, line breaks and all;
// transcoded when the frame asks.
status_t store_mime_type(routine_call *call, int32_t position);

// Releases what the call still owns and, on a failure, disposes of the
// entry, writes rc and records the message: finish_call's rarer paths.
int32_t settle_call(routine_call *call, status_t status);

// Ends the call: on a failure releases what the routine still owns, writes
// rc and records the message. Always returns the routine's result, 0. A
// call that succeeded and holds no private block has nothing to do here.
inline int32_t finish_call(routine_call *call, status_t status) {
    if (status == status_ok && !call->private_copy) return 0;
    return settle_call(call, status);
}

// What a routine checks before its package is looked for: nothing, for all
// but INSERT_HTML.
struct no_checks_first {
    status_t operator()(routine_call *) const { return status_ok; }
};

// The shape of every insert: rc 0, the routine's checks that come before
// the identifier, the package named by argument 1, the routine's own steps,
// then the end of the call: a failure anywhere comes back to finish_call,
// which releases what the call built.
template <typename steps_fn, typename checks_fn = no_checks_first>
TVX_FORCE_INLINE int32_t run_insert(call_frame *frame, int32_t rc_position, steps_fn steps,
                                    checks_fn checks_first = {}) {
    routine_call call;
    open_call(&call, frame, rc_position);
    status_t status = checks_first(&call);
    if (status == status_ok) status = find_target_package(&call, 1);
    if (status == status_ok) status = steps(&call);
    return finish_call(&call, status);
}

}  // namespace tvx
