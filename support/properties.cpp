#include "support/properties.h"

#include "bridge/guards.h"
#include "bridge/host_bridge.h"
#include "bridge/memory.h"
#include "support/text.h"
#include "support/transcode.h"

namespace tvx {

status_t take_property_list(routine_call *call, int32_t position, text_value *list) {
    *list = {nullptr, 0};
    if (call->frame->arg_count < position) return status_ok;
    arg_slot *slot = argument(call->frame, position);
    if (TVX_NEVER(!is_character(slot))) return status_property_not_character;
    text_value value = slot_text(slot);
    if (transcoding(call)) {
        int32_t length = value.length, changed = 0;
        // The buffer's steps inline, the call's scratch generation moved on
        // as every transcoding in a call does: one call less for every list.
#ifdef TVX_CHECK_SCRATCH
        ++call->scratch_generation;
#endif
        status_t status = transcode_in_buffer(call->gcb, value.data, &length, &changed, &call->scratch);
        if (status) return status;
        if (changed) {
            // Every value's transcoding reuses the scratch buffer, so the
            // list needs a home of its own for the whole scan.
            value = {nullptr, 0};
            if (length > 0) {
                uint32_t size = static_cast<uint32_t>(length);
                char *copy =
                    static_cast<char *>(allocate_block(call->gcb->allocator, size, alloc_plain));
                if (!copy) return status_text_no_memory;
                copy_bytes(copy, call->gcb->scratch, size);
                call->private_copy = copy;
                call->private_copy_size = size;
                value = {copy, length};
            }
        }
    }
    *list = value;
    return status_ok;
}

}  // namespace tvx
