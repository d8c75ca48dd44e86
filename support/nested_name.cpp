/*
 * Frees the block in a name slot, then stores a NUL-terminated copy of the new text unless its
 * length is zero or less.
 */
#include "support/nested_name.h"

#include "bridge/guards.h"
#include "bridge/memory.h"

namespace tvx {

status_t replace_nested_name(host_allocator *allocator, const char *data, int32_t length, char **slot,
                             int32_t *slot_length) {
    if (*slot && TVX_ALWAYS(*slot_length > 0)) {
        // `data` must not point into this block, which is released before the copy is made.
        release_block(allocator, *slot, static_cast<uint32_t>(*slot_length) + 1u);
    }
    *slot = nullptr;
    *slot_length = 0;
    if (length <= 0) return status_ok;
    uint32_t n = static_cast<uint32_t>(length);
    char *block = static_cast<char *>(allocate_block(allocator, n + 1u, alloc_plain));
    if (!block) return status_no_memory;
    copy_bytes(block, data, n);
    block[n] = 0;
    *slot = block;
    *slot_length = length;
    return status_ok;
}

}  // namespace tvx
