/*
 * Holds the out-of-line steps behind a routine's call: transcoding an argument, storing texts in
 * the entry, and ending the call. A failed status reaches settle_call, which frees what the call
 * still holds, sets rc and has status_to_rc record the message in the task's instance state.
 * Transcoded text may lie in one scratch buffer per control block, so each helper stores it before
 * another transcoding can rewrite it.
 */
#include "support/call.h"

#include "bridge/guards.h"
#include "bridge/host_bridge.h"
#include "bridge/memory.h"
#include "support/instance.h"
#include "support/owned_text.h"
#include "support/packages.h"
#include "support/text.h"
#include "support/transcode.h"

namespace tvx {

int32_t message_code_of(status_t status) {
    uint32_t m = status & host_flag_mask;
    if (m == 0) return 0;
    // Without this case 0x801 would split into group 1, number 1 and give a code of 10001 in size.
    if (m == 0x801) return -1;
    // For example, 0x1805 holds group 3 and number 5 and gives -30005; with the top bit set as
    // well it gives 30005.
    int32_t group = static_cast<int32_t>((status >> 11) & 0x7ffu);
    int32_t number = static_cast<int32_t>(status & 0x7ffu);
    int32_t v = group * 10000 + number;
    return (status & 0x80000000u) ? v : -v;
}

int32_t status_to_rc(host_task *task, status_t status) {
    // With nowhere to keep a message, even a failed status returns 0 here.
    if (TVX_NEVER(!task) || TVX_NEVER(!task->slots)) return 0;
    instance_state *state = static_cast<instance_state *>(task->slots[instance_slot]);
    if (!state) {
        init_instance_state(task);  // its status does not matter: the slot does
        state = static_cast<instance_state *>(task->slots[instance_slot]);
    }
    if (!state) {
        host_fatal(fatal_out_of_memory, 0);
        return 0;
    }
    message_record *message = state->message;
    if (!message) {
        message = static_cast<message_record *>(
            allocate_block(task->allocator, sizeof(message_record), alloc_registration));
        if (!message) {
            host_fatal(fatal_out_of_memory, 0);
            return 0;
        }
        // Kept in the state, so later calls for this task reuse the record.
        state->message = message;
    }
    // Success clears an earlier failure's code and length; the old text stays but counts as empty.
    if (status == 0) {
        message->message_code = 0;
        message->message_length = 0;
        return 0;
    }
    int32_t code = message_code_of(status);
    message->message_code = code;
    message->message_length =
        host_status_message(task, message->message_text, status, message_text_room, 0, 0);
    return code;
}

scratch_text scratch_text::in_scratch(const routine_call *call, int32_t length) {
    scratch_text value(text_value{call->gcb->scratch, length});
#ifdef TVX_CHECK_SCRATCH
    // Points into the call itself, so the value must not outlive it.
    value.generation_now_ = &call->scratch_generation;
    value.generation_ = call->scratch_generation;
#endif
    return value;
}

status_t transcode_value(routine_call *call, text_value value, scratch_text *out) {
    return transcode_in_call(call, value, out);
}

status_t store_transcoded_normalized(routine_call *call, text_value value, char **out,
                                     int32_t *out_length) {
    scratch_text transcoded;
    status_t status = transcode_in_call(call, value, &transcoded);
    if (status) return status;
    gcb_dmp *gcb = call->gcb;
    return normalize_text(transcoded.data(), transcoded.length(), out, out_length, &gcb->line_break,
                          gcb->allocator);
}

// Needs call->entry, so it has to run before append_call_entry clears that pointer. An absent or
// non-character argument is stored as a blank text.
status_t store_mime_type(routine_call *call, int32_t position) {
    character_arg mime_type;
    status_t status = read_character_arg(call, position, ordinary_value, &mime_type);
    if (status) return status;
    return store_text(call->gcb->allocator, mime_type.text.data(), mime_type.text.length(),
                      &call->entry->mime_type, &call->entry->mime_type_len);
}

int32_t settle_call(routine_call *call, status_t status) {
    // Comes before the success return because a successful call may hold a private copy too.
    if (call->private_copy) {
        release_block(call->gcb->allocator, call->private_copy, call->private_copy_size);
        call->private_copy = nullptr;
        call->private_copy_size = 0;
    }
    if (status == status_ok) return 0;
    // Null once appended, so a later failure leaves the entry in its package.
    if (call->entry) {
        dispose_entry(call->gcb->allocator, call->gcb->release_context, call->entry);
        call->entry = nullptr;
    }
    if (TVX_ALWAYS(call->rc)) {
        if (call->frame->mode == mode_host_rc) {
            *call->rc = static_cast<double>(host_status_to_rc(status, 0));
        } else {
            *call->rc = static_cast<double>(static_cast<int32_t>(status));
        }
    }
    // Called only to record the message; the code it returns is not what rc receives.
    status_to_rc(call->frame->task, status);
    return 0;
}

}  // namespace tvx
