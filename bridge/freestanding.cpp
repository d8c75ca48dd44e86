// The memory primitives the compiler may emit calls to. The shared module
// links no C library, so it brings its own; this file is compiled so that
// the loops are not turned back into calls of themselves.
#include <stddef.h>

#include "bridge/primitives.h"

extern "C" {

void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int value, size_t n);
int memcmp(const void *a, const void *b, size_t n);
size_t strlen(const char *s);

void *memcpy(void *dst, const void *src, size_t n) { return tvx::primitives::copy(dst, src, n); }

void *memmove(void *dst, const void *src, size_t n) { return tvx::primitives::move(dst, src, n); }

void *memset(void *dst, int value, size_t n) { return tvx::primitives::fill(dst, value, n); }

int memcmp(const void *a, const void *b, size_t n) {
    const unsigned char *p = static_cast<const unsigned char *>(a);
    const unsigned char *q = static_cast<const unsigned char *>(b);
    for (; n; --n, ++p, ++q) {
        if (*p != *q) return *p < *q ? -1 : 1;
    }
    return 0;
}

size_t strlen(const char *s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

}  // extern "C"
