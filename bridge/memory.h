// Every byte of the module comes from a host allocator object and goes back
// to the same one with its exact size.
#pragma once

#include "bridge/guards.h"
#include "tavelnix/host_records.h"

namespace tvx {

inline void *allocate_block(host_allocator *allocator, uint32_t size, uint32_t flag) {
    return allocator->allocate(allocator, size, flag);
}

inline void release_block(host_allocator *allocator, void *block, uint32_t size,
                          uint32_t flag = release_plain) {
    allocator->release(allocator, block, size, flag);
}

inline void copy_bytes(void *dst, const void *src, uint32_t n) {
    if (n) __builtin_memcpy(dst, src, n);
}

inline void fill_bytes(void *dst, uint8_t value, uint32_t n) {
    if (TVX_ALWAYS(n)) __builtin_memset(dst, value, n);
}

inline uint32_t as_size(int32_t n) { return n > 0 ? static_cast<uint32_t>(n) : 0u; }

}  // namespace tvx
