// transcode_arg's steps: one value through the control block's scratch
// buffer and the host's transcoding, shared by the text and call layers.
#pragma once

#include "bridge/guards.h"
#include "bridge/host_bridge.h"
#include "bridge/inline.h"
#include "bridge/memory.h"
#include "support/text.h"

namespace tvx {

// The buffer cleared (all of it, or the first `dirty` bytes), grown to hold
// `n` bytes and their NUL, and the value and its NUL written into it; a
// failed growth releases the buffer.
status_t grow_scratch_for(gcb_dmp *gcb, const char *bytes, uint32_t n, uint32_t dirty);

TVX_FORCE_INLINE status_t transcode_in_buffer(gcb_dmp *gcb, const char *bytes, int32_t *length,
                                              int32_t *changed, scratch_use *use) {
    uint32_t n = as_size(*length);
    const bool known = use && use->known;
    if (gcb->scratch && TVX_ALWAYS(gcb->scratch_size > 0) && n < as_size(gcb->scratch_size)) {
        // The value fits: it goes in first, and zeros over the rest of what
        // has to be clear (its NUL included), so that no byte is written
        // twice. The host sees the same buffer as after a clear and a copy.
        const uint32_t size = as_size(gcb->scratch_size);
        const uint32_t clear = known && use->dirty < size ? use->dirty : size;
        copy_bytes(gcb->scratch, bytes, n);
        if (clear > n + 1u) {
            fill_bytes(gcb->scratch + n, 0, clear - n);
        } else {
            gcb->scratch[n] = 0;  // nothing left behind the value but its NUL
        }
    } else {
        status_t status = grow_scratch_for(gcb, bytes, n, known ? use->dirty : ~0u);
        if (status) return status;
    }
    int32_t rewritten = host_transcode(gcb->transcoder, gcb->scratch);
    if (use) {
        // A text the host made longer ends at the first NUL from the value's
        // end on; most often that is the NUL put there, still in place.
        const int32_t rest = gcb->scratch_size - static_cast<int32_t>(n);
        int32_t past = rest > 0 && gcb->scratch[n] == 0 ? 0 : find_byte(gcb->scratch + n, rest, 0);
        use->known = true;
        use->dirty = past >= 0 ? n + static_cast<uint32_t>(past) + 1u : as_size(gcb->scratch_size);
    }
    if (rewritten != 0) {
        // Only the buffer is ours to read, whatever the transcoder left in it.
        int32_t found = find_byte(gcb->scratch, gcb->scratch_size, 0);
        *length = found >= 0 ? found : gcb->scratch_size;
    }
    *changed = rewritten;
    return status_ok;
}

}  // namespace tvx
