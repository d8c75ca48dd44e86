// Byte-string helpers: transcoding through the control block's scratch
// buffer, one-line copies of descriptions, searching, justifying and
// comparing names. A blank is byte 32 and nothing else.
#pragma once

#include "tavelnix/package_records.h"
#include "tavelnix/status.h"

namespace tvx {

// Length of a blank-padded value without its trailing blanks.
inline uint32_t wzstrip(const char *p, uint32_t length) {
    if (!p || length == 0) return 0;
    if (p[length - 1] != ' ') return length;  // no padding: the common case of a short value
    uint32_t n = length;
    // Eight blanks at a time from the end: long padded values are the rule.
    while (n >= 8) {
        uint32_t low, high;
        __builtin_memcpy(&low, p + n - 8, 4);
        __builtin_memcpy(&high, p + n - 4, 4);
        if ((low & high) != 0x20202020u || (low | high) != 0x20202020u) break;
        n -= 8;
    }
    while (n >= 4) {
        uint32_t word;
        __builtin_memcpy(&word, p + n - 4, 4);
        if (word != 0x20202020u) break;
        n -= 4;
    }
    while (n > 0 && p[n - 1] == ' ') --n;
    return n;
}

// What one call's transcodings have left in the scratch buffer. Before the
// first nothing is known (the host or another caller may have left anything
// there); after one, only the bytes up to the longer of the value and its
// transcoded text, and the NUL behind them, can be non-zero, because the
// host writes the buffer only inside host_transcode. Lives in the call's own
// context: another call on the same control block starts unknown again.
struct scratch_use {
    bool known;      // false: clear the whole buffer
    uint32_t dirty;  // when known: the bytes from the start that can be non-zero
};

// Passes `length` bytes through the host transcoder in gcb's scratch
// buffer. When *changed comes back nonzero the value to use is the scratch
// buffer with the new *length. Also clears the buffer first (all of it, or
// with `use` only what the call's last transcoding can have left, which
// leaves it just as zero) and grows it when the value does not fit; a failed
// growth releases it (status_no_memory).
status_t transcode_arg(gcb_dmp *gcb, const char *bytes, int32_t *length, int32_t *changed,
                       scratch_use *use = nullptr);

// An owned copy in which line breaks become single blanks and trailing
// blanks are dropped. A text that comes out empty gets no block: null, 0.
// Also sets *line_break to '\n' when it is still 0.
status_t normalize_text(const char *source, int32_t length, char **out, int32_t *out_length,
                        char *line_break, host_allocator *allocator);

// The first `byte` among `length` bytes, -1 when there is none.
inline int32_t find_byte(const char *p, int32_t length, char byte) {
    if (!p || length <= 0) return -1;
    int32_t i = 0;
    // Sixteen bytes at a time in an SSE2 register (the module is built for
    // SSE2): the mask of the bytes equal to `byte`, the lowest bit the first.
    using byte16 = char __attribute__((vector_size(16)));
    byte16 wanted;
    __builtin_memset(&wanted, byte, sizeof wanted);
    for (; i + 16 <= length; i += 16) {
        byte16 chunk;
        __builtin_memcpy(&chunk, p + i, sizeof chunk);
        const int mask = __builtin_ia32_pmovmskb128((byte16)(chunk == wanted));
        if (mask != 0) return i + __builtin_ctz(static_cast<unsigned>(mask));
    }
    // Then four at a time: a word holds the byte when the word xor the byte
    // repeated has a zero byte, and the lowest flag marks the first of them
    // (a higher one may be false). Only whole words inside the value are read.
    const uint32_t repeated = 0x01010101u * static_cast<uint8_t>(byte);
    for (; i + 4 <= length; i += 4) {
        uint32_t word;
        __builtin_memcpy(&word, p + i, 4);
        word ^= repeated;
        const uint32_t flags = (word - 0x01010101u) & ~word & 0x80808080u;
        if (flags != 0) return i + static_cast<int32_t>(__builtin_ctz(flags) >> 3);
    }
    for (; i < length; ++i) {
        if (p[i] == byte) return i;
    }
    return -1;
}

// The text inside a blank-padded field: its length from the first to the
// last non-blank byte and the offset of its first byte; 0 and 0 when blank.
// justify_text in its report-only mode, for fields that must not change.
inline void measure_text(const char *field, int32_t length, int32_t *text_length, int32_t *text_start) {
    int32_t first = 0;
    while (first < length && field[first] == ' ') ++first;
    if (length <= 0 || first >= length) {
        *text_length = 0;
        *text_start = 0;
        return;
    }
    int32_t last = length - 1;
    while (field[last] == ' ') --last;
    *text_length = last - first + 1;
    *text_start = first;
}

// Reports (and for modes L, R, C moves) the text inside a blank-padded field.
void justify_text(char *field, int32_t length, char mode, int32_t *text_length, int32_t *text_start);

int32_t names_equal(const char *a, int32_t a_length, const char *b, int32_t b_length);

inline int32_t min_int(int32_t a, int32_t b) { return a < b ? a : b; }

}  // namespace tvx
