// The C library functions the compiler emits calls to in the module's code:
// copies, moves and fills, and strlen (gcc turns a loop that looks for a
// NUL into a call). The shared module links no C library, so it brings its
// own; this file is compiled so that the loops are not turned back into
// calls of themselves. No compiler of ours emits memcmp or anything else
// here; if one did, the module's link would fail on the missing symbol.
#include <stddef.h>

#include "bridge/primitives.h"

extern "C" {

void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int value, size_t n);
size_t strlen(const char *s);

void *memcpy(void *dst, const void *src, size_t n) { return tvx::primitives::copy(dst, src, n); }

void *memmove(void *dst, const void *src, size_t n) { return tvx::primitives::move(dst, src, n); }

void *memset(void *dst, int value, size_t n) { return tvx::primitives::fill(dst, value, n); }

size_t strlen(const char *s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

}  // extern "C"
