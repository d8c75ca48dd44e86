// Every byte of the module comes from a host allocator object and goes back
// to the same one with its exact size.
#pragma once

#include "bridge/guards.h"
#include "bridge/inline.h"
#include "bridge/primitives.h"
#include "tavelnix/host_records.h"

namespace tvx {

inline void *allocate_block(host_allocator *allocator, uint32_t size, uint32_t flag) {
    return allocator->allocate(allocator, size, flag);
}

inline void release_block(host_allocator *allocator, void *block, uint32_t size,
                          uint32_t flag = release_plain) {
    allocator->release(allocator, block, size, flag);
}

// Most copies and clears a call makes are short: those are a few loads and
// stores in place (no loop, so no compiler can turn them back into a call),
// the rest a call of memcpy or memset.
TVX_FORCE_INLINE void copy_bytes(void *dst, const void *src, uint32_t n) {
    if (n <= primitives::short_copy_limit)
        primitives::copy_short(static_cast<unsigned char *>(dst),
                               static_cast<const unsigned char *>(src), n);
    else
        __builtin_memcpy(dst, src, n);
}

TVX_FORCE_INLINE void fill_bytes(void *dst, uint8_t value, uint32_t n) {
    if (TVX_NEVER(n == 0)) return;
    if (n <= primitives::short_copy_limit)
        primitives::fill_short(static_cast<unsigned char *>(dst), value, n);
    else
        __builtin_memset(dst, value, n);
}

inline uint32_t as_size(int32_t n) { return n > 0 ? static_cast<uint32_t>(n) : 0u; }

}  // namespace tvx
