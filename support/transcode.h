// transcode_arg's steps, inline: the call layer reads every transcoded
// argument through them without a second call and its set-up.
#pragma once

#include "bridge/guards.h"
#include "bridge/host_bridge.h"
#include "bridge/memory.h"
#include "support/text.h"

namespace tvx {

inline __attribute__((always_inline)) status_t transcode_in_buffer(gcb_dmp *gcb, const char *bytes,
                                                                   int32_t *length, int32_t *changed,
                                                                   scratch_use *use) {
    uint32_t n = as_size(*length);
    const bool known = use && use->known;
    if (gcb->scratch && TVX_ALWAYS(gcb->scratch_size > 0) && n < as_size(gcb->scratch_size)) {
        // The value fits: it goes in first, and zeros over the rest of what
        // has to be clear (its NUL included), so that no byte is written
        // twice. The host sees the same buffer as after a clear and a copy.
        const uint32_t size = as_size(gcb->scratch_size);
        const uint32_t clear = known && use->dirty < size ? use->dirty : size;
        copy_bytes(gcb->scratch, bytes, n);
        fill_bytes(gcb->scratch + n, 0, clear > n ? clear - n : 1u);
    } else {
        if (gcb->scratch && TVX_ALWAYS(gcb->scratch_size > 0)) {
            const uint32_t size = as_size(gcb->scratch_size);
            fill_bytes(gcb->scratch, 0, known && use->dirty < size ? use->dirty : size);
        }
        void *grown = nullptr;
        int32_t status = host_realloc(gcb->allocator, gcb->scratch, as_size(gcb->scratch_size), &grown,
                                      n + 1u, alloc_zeroed);
        if (status != 0 || !grown) {
            // The old buffer is still ours after a failed realloc: give it back.
            if (gcb->scratch) {
                release_block(gcb->allocator, gcb->scratch, as_size(gcb->scratch_size));
            }
            gcb->scratch = nullptr;
            gcb->scratch_size = 0;
            return status_no_memory;
        }
        gcb->scratch = static_cast<char *>(grown);
        gcb->scratch_size = static_cast<int32_t>(n + 1u);
        copy_bytes(gcb->scratch, bytes, n);
        gcb->scratch[n] = 0;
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
