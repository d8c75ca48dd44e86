/*
 * Releases a slot's old block, then stores a NUL-terminated copy of the new text, or leaves the
 * slot empty when allocation fails.
 */
#include "support/owned_text.h"

#include "bridge/guards.h"
#include "bridge/memory.h"

namespace tvx {

status_t replace_terminated_text(host_allocator *allocator, const char *data, int32_t length,
                                 uint32_t flag, status_t failure, char **slot, int32_t *slot_length) {
    // The old block goes before the copy, so `data` must not point into it.
    if (*slot) release_block(allocator, *slot, as_size(*slot_length) + 1u);
    *slot = nullptr;
    *slot_length = 0;
    uint32_t n = as_size(length);
    char *block = static_cast<char *>(allocate_block(allocator, n + 1u, flag));
    if (!block) return failure;
    copy_bytes(block, data, n);
    block[n] = 0;
    *slot = block;
    *slot_length = static_cast<int32_t>(n);
    return status_ok;
}

}  // namespace tvx
