#include "support/owned_text.h"

#include "bridge/guards.h"
#include "bridge/memory.h"

namespace tvx {

status_t store_text(host_allocator *allocator, const char *data, int32_t length, uint32_t flag,
                    status_t failure, char **slot, int32_t *slot_length) {
    if (length <= 0) {
        *slot = nullptr;
        *slot_length = 0;
        return status_ok;
    }
    uint32_t size = static_cast<uint32_t>(length);
    char *block = static_cast<char *>(allocate_block(allocator, size, flag));
    if (!block) return failure;
    copy_bytes(block, data, size);
    *slot = block;
    *slot_length = length;
    return status_ok;
}

void release_text(host_allocator *allocator, char **slot, int32_t *slot_length) {
    if (*slot && TVX_ALWAYS(*slot_length > 0))
        release_block(allocator, *slot, static_cast<uint32_t>(*slot_length));
    *slot = nullptr;
    *slot_length = 0;
}

status_t replace_text(host_allocator *allocator, const char *data, int32_t length, uint32_t flag,
                      status_t failure, char **slot, int32_t *slot_length) {
    release_text(allocator, slot, slot_length);
    return store_text(allocator, data, length, flag, failure, slot, slot_length);
}

status_t replace_terminated_text(host_allocator *allocator, const char *data, int32_t length,
                                 uint32_t flag, status_t failure, char **slot, int32_t *slot_length) {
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
