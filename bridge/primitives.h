// The copy, fill and move loops behind the module's memcpy, memset and
// memmove (freestanding.cpp), in a namespace of their own so that the tests
// can run them in any build, next to the C library's. Compiled with
// -fno-builtin wherever they are used: the loops must stay loops.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace tvx::primitives {

// Values reach 64 KiB: long runs go by `rep movs` / `rep stos` a word at a
// time, short ones and the tails a word, then a byte, at a time.
enum : size_t { string_op_threshold = 32 };

inline uint32_t load_word(const unsigned char *p) {
    uint32_t w;
    __builtin_memcpy(&w, p, 4);
    return w;
}

inline void store_word(unsigned char *p, uint32_t w) { __builtin_memcpy(p, &w, 4); }

inline void copy_forward(unsigned char *d, const unsigned char *s, size_t n) {
#if defined(__i386__)
    if (n >= string_op_threshold) {
        size_t words = n >> 2;
        __asm__ volatile("rep movsl" : "+D"(d), "+S"(s), "+c"(words) : : "memory");
        n &= 3;
    }
#endif
    for (; n >= 4; n -= 4, d += 4, s += 4) store_word(d, load_word(s));
    for (; n != 0; --n) *d++ = *s++;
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

inline void *fill(void *dst, int value, size_t n) {
    auto *d = static_cast<unsigned char *>(dst);
    const uint32_t word = 0x01010101u * static_cast<unsigned char>(value);
#if defined(__i386__)
    if (n >= string_op_threshold) {
        size_t words = n >> 2;
        __asm__ volatile("rep stosl" : "+D"(d), "+c"(words) : "a"(word) : "memory");
        n &= 3;
    }
#endif
    for (; n >= 4; n -= 4, d += 4) store_word(d, word);
    for (; n != 0; --n) *d++ = static_cast<unsigned char>(value);
    return dst;
}

}  // namespace tvx::primitives
