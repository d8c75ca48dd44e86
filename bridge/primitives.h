// The copy, fill and move loops behind the module's memcpy, memset and
// memmove (freestanding.cpp), in a namespace of their own so that the tests
// can run them in any build, next to the C library's. Compiled with
// -fno-builtin wherever they are used: the loops must stay loops.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace tvx::primitives {

// Values reach 64 KiB: long runs go by `rep movs` / `rep stos` a word at a
// time; short ones and the tails, most of the copies a call makes, by a few
// overlapping stores (copy_short, fill_short) without a loop.
enum : size_t { string_op_threshold = 32 };

inline uint32_t load_word(const unsigned char *p) {
    uint32_t w;
    __builtin_memcpy(&w, p, 4);
    return w;
}

inline void store_word(unsigned char *p, uint32_t w) { __builtin_memcpy(p, &w, 4); }

// Sixteen bytes in an SSE2 register (the module is built for SSE2).
using byte16 = unsigned char __attribute__((vector_size(16)));

// Fewer than string_op_threshold bytes without a loop: the first and the
// last piece of the size class, overlapping in the middle. Everything is read
// before anything is written, so any overlap of source and destination is safe.
inline void copy_short(unsigned char *d, const unsigned char *s, size_t n) {
    if (n >= 16) {
        byte16 head, tail;
        __builtin_memcpy(&head, s, 16);
        __builtin_memcpy(&tail, s + n - 16, 16);
        __builtin_memcpy(d, &head, 16);
        __builtin_memcpy(d + n - 16, &tail, 16);
    } else if (n >= 8) {
        const uint32_t a = load_word(s), b = load_word(s + 4);
        const uint32_t c = load_word(s + n - 8), e = load_word(s + n - 4);
        store_word(d, a);
        store_word(d + 4, b);
        store_word(d + n - 8, c);
        store_word(d + n - 4, e);
    } else if (n >= 4) {
        const uint32_t a = load_word(s), b = load_word(s + n - 4);
        store_word(d, a);
        store_word(d + n - 4, b);
    } else if (n != 0) {
        const unsigned char a = s[0], b = s[n >> 1], c = s[n - 1];
        d[0] = a;
        d[n >> 1] = b;
        d[n - 1] = c;
    }
}

inline void copy_forward(unsigned char *d, const unsigned char *s, size_t n) {
#if defined(__i386__)
    if (n >= string_op_threshold) {
        size_t words = n >> 2;
        __asm__ volatile("rep movsl" : "+D"(d), "+S"(s), "+c"(words) : : "memory");
        n &= 3;
    }
    // What is left is short: below the threshold, or the last 3 bytes.
    copy_short(d, s, n);
#else
    if (n < string_op_threshold) {
        copy_short(d, s, n);
        return;
    }
    for (; n >= 4; n -= 4, d += 4, s += 4) store_word(d, load_word(s));
    for (; n != 0; --n) *d++ = *s++;
#endif
}

// From the end down, for a destination above an overlapping source: each
// word is read before anything is written over it.
inline void copy_backward(unsigned char *d, const unsigned char *s, size_t n) {
    for (; n >= 4; n -= 4) store_word(d + n - 4, load_word(s + n - 4));
    for (; n != 0; --n) d[n - 1] = s[n - 1];
}

inline void *copy(void *dst, const void *src, size_t n) {
    copy_forward(static_cast<unsigned char *>(dst), static_cast<const unsigned char *>(src), n);
    return dst;
}

inline void *move(void *dst, const void *src, size_t n) {
    auto *d = static_cast<unsigned char *>(dst);
    const auto *s = static_cast<const unsigned char *>(src);
    if (d <= s || d >= s + n)
        copy_forward(d, s, n);
    else
        copy_backward(d, s, n);
    return dst;
}

// Fewer than string_op_threshold bytes as copy_short writes them.
inline void fill_short(unsigned char *d, unsigned char byte, uint32_t word, size_t n) {
    if (n >= 16) {
        byte16 bytes;
        __builtin_memset(&bytes, byte, 16);
        __builtin_memcpy(d, &bytes, 16);
        __builtin_memcpy(d + n - 16, &bytes, 16);
    } else if (n >= 8) {
        store_word(d, word);
        store_word(d + 4, word);
        store_word(d + n - 8, word);
        store_word(d + n - 4, word);
    } else if (n >= 4) {
        store_word(d, word);
        store_word(d + n - 4, word);
    } else if (n != 0) {
        d[0] = byte;
        d[n >> 1] = byte;
        d[n - 1] = byte;
    }
}

inline void *fill(void *dst, int value, size_t n) {
    auto *d = static_cast<unsigned char *>(dst);
    const uint32_t word = 0x01010101u * static_cast<unsigned char>(value);
#if defined(__i386__)
    if (n >= string_op_threshold) {
        size_t words = n >> 2;
        __asm__ volatile("rep stosl" : "+D"(d), "+c"(words) : "a"(word) : "memory");
        n &= 3;
    }
    // What is left is short: below the threshold, or the last 3 bytes.
    fill_short(d, static_cast<unsigned char>(value), word, n);
    return dst;
#else
    if (n < string_op_threshold) {
        fill_short(d, static_cast<unsigned char>(value), word, n);
        return dst;
    }
    for (; n >= 4; n -= 4, d += 4) store_word(d, word);
    for (; n != 0; --n) *d++ = static_cast<unsigned char>(value);
    return dst;
#endif
}

}  // namespace tvx::primitives
