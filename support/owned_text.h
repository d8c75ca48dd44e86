// Texts an entry owns: exact-length blocks beside their lengths, or
// NUL-terminated blocks of length + 1. A pointer and its length are always
// stored together, so a partly built entry can be released whole.
#pragma once

#include "bridge/guards.h"
#include "bridge/inline.h"
#include "bridge/memory.h"
#include "tavelnix/package_records.h"
#include "tavelnix/status.h"

namespace tvx {

// How an owned text's block is had: the allocation flag, and the status
// the call reports when the host refuses the block.
struct text_block {
    uint32_t flag;
    status_t failure;
};
// Most texts: a plain block, and status_no_memory without one.
constexpr text_block plain_block = {alloc_plain, status_no_memory};

// An exact copy; a text of length 0 gets no block (null, 0).
TVX_FORCE_INLINE status_t store_text(host_allocator *allocator, const char *data, int32_t length,
                                     char **slot, int32_t *slot_length, text_block how = plain_block) {
    if (length <= 0) {
        *slot = nullptr;
        *slot_length = 0;
        return status_ok;
    }
    uint32_t size = static_cast<uint32_t>(length);
    char *block = static_cast<char *>(allocate_block(allocator, size, how.flag));
    if (!block) return how.failure;
    copy_bytes(block, data, size);
    *slot = block;
    *slot_length = length;
    return status_ok;
}

// Releases an exact-length text and clears it.
inline void release_text(host_allocator *allocator, char **slot, int32_t *slot_length) {
    if (*slot && TVX_ALWAYS(*slot_length > 0))
        release_block(allocator, *slot, static_cast<uint32_t>(*slot_length));
    *slot = nullptr;
    *slot_length = 0;
}

// Releases what the slot holds, then stores the new value (a blank one
// leaving no block).
inline status_t replace_text(host_allocator *allocator, const char *data, int32_t length, char **slot,
                             int32_t *slot_length, text_block how = plain_block) {
    release_text(allocator, slot, slot_length);
    return store_text(allocator, data, length, slot, slot_length, how);
}

// A copy with a NUL behind it, length + 1 bytes; also for length 0, where
// the block holds only the NUL. Any earlier block in the slot is released
// first.
status_t replace_terminated_text(host_allocator *allocator, const char *data, int32_t length,
                                 uint32_t flag, status_t failure, char **slot, int32_t *slot_length);

}  // namespace tvx
