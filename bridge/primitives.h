// The copy, fill and move loops behind the module's memcpy, memset and
// memmove (freestanding.cpp), in a namespace of their own so that the tests
// can run them in any build, next to the C library's. Compiled with
// -fno-builtin wherever they are used: the loops must stay loops.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "bridge/inline.h"

namespace tvx::primitives {

// Values reach 64 KiB. Up to 128 bytes, most of what a call copies and
// clears, a copy is a few overlapping loads and stores without a loop; then
// sixteen bytes a time, four at once, in SSE2 registers; from
// string_op_threshold on, where the processor's string instructions run at
// full speed, `rep movs` / `rep stos` a word at a time from a 16-byte
// boundary of the destination.
enum : size_t { string_op_threshold = 2048 };

inline uint32_t load_word(const unsigned char *p) {
    uint32_t w;
    __builtin_memcpy(&w, p, 4);
    return w;
}

inline void store_word(unsigned char *p, uint32_t w) { __builtin_memcpy(p, &w, 4); }

inline uint16_t load_half(const unsigned char *p) {
    uint16_t h;
    __builtin_memcpy(&h, p, 2);
    return h;
}

inline void store_half(unsigned char *p, uint16_t h) { __builtin_memcpy(p, &h, 2); }

inline uint64_t load_eight(const unsigned char *p) {
    uint64_t e;
    __builtin_memcpy(&e, p, 8);
    return e;
}

inline void store_eight(unsigned char *p, uint64_t e) { __builtin_memcpy(p, &e, 8); }

// Sixteen bytes in an SSE2 register (the module is built for SSE2).
using byte16 = unsigned char __attribute__((vector_size(16)));

inline byte16 load16(const unsigned char *p) {
    byte16 v;
    __builtin_memcpy(&v, p, 16);
    return v;
}

inline void store16(unsigned char *p, byte16 v) { __builtin_memcpy(p, &v, 16); }

// The byte in each of the sixteen lanes, made in a register: a vector made
// in memory is read back from there for every store of a fill loop, which
// ran such a loop at 1.3x to 1.5x the C library's time from 384 bytes to
// 1.5 KiB.
inline byte16 splat16(unsigned char byte) { return byte16{} + byte; }

// Up to 128 bytes without a loop: the first and the last piece of the size
// class, overlapping in the middle. Everything is read before anything is
// written, so any overlap of source and destination is safe.
TVX_FORCE_INLINE void copy_short(unsigned char *d, const unsigned char *s, size_t n) {
    if (n >= 16) {
        if (n > 32) {
            if (n > 64) {
                const byte16 a = load16(s), b = load16(s + 16), c = load16(s + 32), e = load16(s + 48);
                const byte16 w = load16(s + n - 64), x = load16(s + n - 48), y = load16(s + n - 32),
                             z = load16(s + n - 16);
                store16(d, a);
                store16(d + 16, b);
                store16(d + 32, c);
                store16(d + 48, e);
                store16(d + n - 64, w);
                store16(d + n - 48, x);
                store16(d + n - 32, y);
                store16(d + n - 16, z);
                return;
            }
            const byte16 a = load16(s), b = load16(s + 16), y = load16(s + n - 32),
                         z = load16(s + n - 16);
            store16(d, a);
            store16(d + 16, b);
            store16(d + n - 32, y);
            store16(d + n - 16, z);
            return;
        }
        const byte16 head = load16(s), tail = load16(s + n - 16);
        store16(d, head);
        store16(d + n - 16, tail);
    } else if (n >= 8) {
        // Eight bytes a piece in the low half of an SSE2 register: four
        // words in general registers would need more than a short call can
        // have without saving some.
        const uint64_t head = load_eight(s), tail = load_eight(s + n - 8);
        store_eight(d, head);
        store_eight(d + n - 8, tail);
    } else if (n >= 4) {
        const uint32_t a = load_word(s), b = load_word(s + n - 4);
        store_word(d, a);
        store_word(d + n - 4, b);
    } else if (n >= 2) {
        const uint16_t a = load_half(s);
        const unsigned char b = s[n - 1];
        store_half(d, a);
        d[n - 1] = b;
    } else if (n != 0) {
        d[0] = s[0];
    }
}

enum : size_t { short_copy_limit = 128 };

// A store to a 16-byte boundary.
inline void store16_aligned(unsigned char *p, byte16 v) {
    __builtin_memcpy(__builtin_assume_aligned(p, 16), &v, 16);
}

// More than short_copy_limit bytes, 64 at a time to 16-byte boundaries of
// the destination; its first 16 bytes and its last 64 are read before the
// loop and written after it. Each piece of the loop is stored as soon as it
// is read (a batch of loads first runs slower, and one register is all the
// loop then needs). Safe for a destination below an overlapping source: a
// store reaches only source bytes below the next piece to be read.
TVX_FORCE_INLINE void copy_blocks_forward(unsigned char *d, const unsigned char *s, size_t n) {
    const byte16 head = load16(s);
    const byte16 w = load16(s + n - 64), x = load16(s + n - 48), y = load16(s + n - 32),
                 z = load16(s + n - 16);
    for (size_t i = (0u - reinterpret_cast<uintptr_t>(d)) & 15; n - i > 64; i += 64) {
        store16_aligned(d + i, load16(s + i));
        store16_aligned(d + i + 16, load16(s + i + 16));
        store16_aligned(d + i + 32, load16(s + i + 32));
        store16_aligned(d + i + 48, load16(s + i + 48));
    }
    store16(d, head);
    store16(d + n - 64, w);
    store16(d + n - 48, x);
    store16(d + n - 32, y);
    store16(d + n - 16, z);
}

// The same from the end down, for a destination above an overlapping
// source: its first 64 bytes and its last 16 are read before the loop and
// written after it, and a store reaches only source bytes above the next
// piece to be read.
TVX_FORCE_INLINE void copy_blocks_backward(unsigned char *d, const unsigned char *s, size_t n) {
    const byte16 a = load16(s), b = load16(s + 16), c = load16(s + 32), e = load16(s + 48);
    const byte16 tail = load16(s + n - 16);
    for (size_t i = n - (reinterpret_cast<uintptr_t>(d + n) & 15); i > 64; i -= 64) {
        store16_aligned(d + i - 16, load16(s + i - 16));
        store16_aligned(d + i - 32, load16(s + i - 32));
        store16_aligned(d + i - 48, load16(s + i - 48));
        store16_aligned(d + i - 64, load16(s + i - 64));
    }
    store16(d + n - 16, tail);
    store16(d, a);
    store16(d + 16, b);
    store16(d + 32, c);
    store16(d + 48, e);
}

// More than short_copy_limit bytes, forward. Out of line with the block
// loops, so that a short copy saves no registers and sets up no frame.
[[gnu::noinline]] inline void copy_long(unsigned char *d, const unsigned char *s, size_t n) {
#if defined(__i386__)
    if (n >= string_op_threshold) {
        // From the destination's next 16-byte boundary on (string
        // instructions are slowest on unaligned destinations), and the first
        // 16 bytes, read before and written after: a destination below an
        // overlapping source stays safe.
        const byte16 head = load16(s);
        unsigned char *const start = d;
        const size_t skip = 16 - (reinterpret_cast<uintptr_t>(d) & 15);
        d += skip;
        s += skip;
        n -= skip;
        size_t words = n >> 2;
        __asm__ volatile("rep movsl" : "+D"(d), "+S"(s), "+c"(words) : : "memory");
        n &= 3;
        for (; n != 0; --n) *d++ = *s++;
        store16(start, head);
        return;
    }
#endif
    copy_blocks_forward(d, s, n);
}

TVX_FORCE_INLINE void copy_forward(unsigned char *d, const unsigned char *s, size_t n) {
    if (n <= short_copy_limit)
        copy_short(d, s, n);
    else
        copy_long(d, s, n);
}

TVX_FORCE_INLINE void *copy(void *dst, const void *src, size_t n) {
    copy_forward(static_cast<unsigned char *>(dst), static_cast<const unsigned char *>(src), n);
    return dst;
}

// More than short_copy_limit bytes to a destination below an overlapping
// source: the block loop up to 8 KiB, the string instructions above. Close
// below the source those start slowly: 1.2x to 1.6x the C library's time
// from 3 to 6 KiB, where the loop is within 1.07x; from 12 KiB they are the
// faster again.
enum : size_t { move_down_string_threshold = 8192 };

[[gnu::noinline]] inline void move_down_long(unsigned char *d, const unsigned char *s, size_t n) {
    if (n > move_down_string_threshold)
        copy_long(d, s, n);
    else
        copy_blocks_forward(d, s, n);
}

TVX_FORCE_INLINE void *move(void *dst, const void *src, size_t n) {
    auto *d = static_cast<unsigned char *>(dst);
    const auto *s = static_cast<const unsigned char *>(src);
    if (n <= short_copy_limit)
        copy_short(d, s, n);  // reads everything first: any overlap is safe
    else if (d >= s + n || s >= d + n)
        copy_long(d, s, n);
    else if (d <= s)
        move_down_long(d, s, n);
    else
        copy_blocks_backward(d, s, n);
    return dst;
}

// Up to short_copy_limit bytes as copy_short writes them.
TVX_FORCE_INLINE void fill_short(unsigned char *d, unsigned char byte, size_t n) {
    if (n >= 16) {
        const byte16 bytes = splat16(byte);
        if (n > 32) {
            if (n > 64) {
                store16(d + 32, bytes);
                store16(d + 48, bytes);
                store16(d + n - 64, bytes);
                store16(d + n - 48, bytes);
            }
            store16(d + 16, bytes);
            store16(d + n - 32, bytes);
        }
        store16(d, bytes);
        store16(d + n - 16, bytes);
        return;
    }
    const uint32_t word = 0x01010101u * byte;
    if (n >= 8) {
        store_word(d, word);
        store_word(d + 4, word);
        store_word(d + n - 8, word);
        store_word(d + n - 4, word);
    } else if (n >= 4) {
        store_word(d, word);
        store_word(d + n - 4, word);
    } else if (n >= 2) {
        store_half(d, static_cast<uint16_t>(word));
        d[n - 1] = byte;
    } else if (n != 0) {
        d[0] = byte;
    }
}

// More than short_copy_limit bytes, out of line as copy_long.
[[gnu::noinline]] inline void fill_long(unsigned char *d, unsigned char byte, size_t n) {
    const byte16 bytes = splat16(byte);
#if defined(__i386__)
    if (n >= string_op_threshold) {
        // As copy_long: the first 16 bytes, then from a 16-byte boundary.
        store16(d, bytes);
        const size_t skip = 16 - (reinterpret_cast<uintptr_t>(d) & 15);
        d += skip;
        n -= skip;
        size_t words = n >> 2;
        const uint32_t word = 0x01010101u * byte;
        __asm__ volatile("rep stosl" : "+D"(d), "+c"(words) : "a"(word) : "memory");
        n &= 3;
        for (; n != 0; --n) *d++ = byte;
        return;
    }
#endif
    store16(d, bytes);
    size_t i = (0u - reinterpret_cast<uintptr_t>(d)) & 15;
    for (; n - i > 64; i += 64) {
        store16_aligned(d + i, bytes);
        store16_aligned(d + i + 16, bytes);
        store16_aligned(d + i + 32, bytes);
        store16_aligned(d + i + 48, bytes);
    }
    store16(d + n - 64, bytes);
    store16(d + n - 48, bytes);
    store16(d + n - 32, bytes);
    store16(d + n - 16, bytes);
}

TVX_FORCE_INLINE void *fill(void *dst, int value, size_t n) {
    auto *d = static_cast<unsigned char *>(dst);
    const auto byte = static_cast<unsigned char>(value);
    if (n <= short_copy_limit)
        fill_short(d, byte, n);
    else
        fill_long(d, byte, n);
    return dst;
}

}  // namespace tvx::primitives
