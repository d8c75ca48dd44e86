#include "support/text.h"

#include "bridge/guards.h"
#include "bridge/host_bridge.h"
#include "bridge/memory.h"
#include "bridge/primitives.h"
#include "support/transcode.h"

namespace tvx {

status_t grow_scratch_for(gcb_dmp *gcb, const char *bytes, uint32_t n, uint32_t dirty) {
    if (gcb->scratch && TVX_ALWAYS(gcb->scratch_size > 0)) {
        const uint32_t size = as_size(gcb->scratch_size);
        fill_bytes(gcb->scratch, 0, dirty < size ? dirty : size);
    }
    void *grown = nullptr;
    int32_t status = host_realloc(gcb->allocator, gcb->scratch, as_size(gcb->scratch_size), &grown,
                                  n + 1u, alloc_zeroed);
    if (status != 0 || !grown) {
        // The old buffer is still ours after a failed realloc: give it back.
        if (gcb->scratch) release_block(gcb->allocator, gcb->scratch, as_size(gcb->scratch_size));
        gcb->scratch = nullptr;
        gcb->scratch_size = 0;
        return status_no_memory;
    }
    gcb->scratch = static_cast<char *>(grown);
    gcb->scratch_size = static_cast<int32_t>(n + 1u);
    copy_bytes(gcb->scratch, bytes, n);
    gcb->scratch[n] = 0;
    return status_ok;
}

status_t transcode_arg(gcb_dmp *gcb, const char *bytes, int32_t *length, int32_t *changed,
                       scratch_use *use) {
    return transcode_in_buffer(gcb, bytes, length, changed, use);
}

namespace {

using byte16 = char __attribute__((vector_size(16)));

// The line breaks among the sixteen bytes from `base` (fewer at the end of
// the text), as a mask whose lowest bit is the byte at `base`. Only bytes of
// the text are read: a last piece is read as the text's last sixteen bytes,
// or, in a text shorter than sixteen, copied into a register first.
inline unsigned break_mask(const char *text, int32_t base, int32_t length, byte16 breaks) {
    const int32_t rest = length - base;
    byte16 chunk;
    if (rest >= 16) {
        __builtin_memcpy(&chunk, text + base, sizeof chunk);
        return static_cast<unsigned>(__builtin_ia32_pmovmskb128((byte16)(chunk == breaks)));
    }
    if (length >= 16) {
        __builtin_memcpy(&chunk, text + length - 16, sizeof chunk);
        return static_cast<unsigned>(__builtin_ia32_pmovmskb128((byte16)(chunk == breaks))) >>
               (16 - rest);
    }
    chunk = byte16{};
    // length is under sixteen here; the mask says so to the compiler too.
    copy_bytes(&chunk, text, static_cast<uint32_t>(length) & 15u);
    return static_cast<unsigned>(__builtin_ia32_pmovmskb128((byte16)(chunk == breaks))) &
           ((1u << length) - 1u);
}

// break_mask for a piece after the first, which only a text of sixteen
// bytes or more has: without the short text's copy, whose masks the
// compiler would otherwise make ready at every fold.
inline unsigned later_break_mask(const char *text, int32_t base, int32_t length, byte16 breaks) {
    const int32_t rest = length - base;
    byte16 chunk;
    if (rest >= 16) {
        __builtin_memcpy(&chunk, text + base, sizeof chunk);
        return static_cast<unsigned>(__builtin_ia32_pmovmskb128((byte16)(chunk == breaks)));
    }
    __builtin_memcpy(&chunk, text + length - 16, sizeof chunk);
    return static_cast<unsigned>(__builtin_ia32_pmovmskb128((byte16)(chunk == breaks))) >> (16 - rest);
}

// Bytes of the copy moved down over bytes it no longer keeps: everything is
// read before anything is written, whatever the overlap.
inline void move_down(char *to, const char *from, uint32_t n) {
    if (n <= primitives::short_copy_limit) {
        primitives::copy_short(reinterpret_cast<unsigned char *>(to),
                               reinterpret_cast<const unsigned char *>(from), n);
    } else {
        __builtin_memmove(to, from, n);
    }
}

// The text's only line break, between two bytes that are neither blanks
// nor a CR before it, becomes the blank in its place, which is what the
// fold makes of it; false, with the copy untouched, for any other text.
// `mask` holds the breaks of the piece at `base`, the first with any.
inline bool lone_break_in_place(char *copy, const char *source, int32_t length, int32_t base,
                                unsigned mask, byte16 breaks) {
    if ((mask & (mask - 1u)) != 0) return false;
    const int32_t j = base + __builtin_ctz(mask);
    if (j == 0 || j + 1 >= length) return false;
    if (source[j - 1] == ' ' || source[j - 1] == '\r' || source[j + 1] == ' ') return false;
    for (int32_t later = base + 16; later < length; later += 16) {
        if (later_break_mask(source, later, length, breaks) != 0) return false;
    }
    copy[j] = ' ';
    return true;
}

// The rules at each line break of a text already copied whole, from the
// first break (its piece of sixteen at `base`, `mask` its breaks there): a
// blank where the break stood, or nothing, and a CR just before it goes
// too. Only where a byte goes does the rest of the copy move down. The
// result is never longer than the text, so it stays inside its block.
// Returns the result's length. Out of line: most texts hold no break.
[[gnu::noinline]] int32_t fold_breaks(char *copy, const char *source, int32_t length, int32_t base,
                                      unsigned mask, byte16 breaks) {
    int32_t used = 0;  // the bytes of the result, at the start of the copy
    int32_t from = 0;  // where the source's piece after the last break starts
    for (;;) {
        for (; mask != 0; mask &= mask - 1u) {
            const int32_t j = base + __builtin_ctz(mask);  // the line break
            if (used != from) move_down(copy + used, copy + from, static_cast<uint32_t>(j - from));
            used += j - from;
            if (j > from && source[j - 1] == '\r') --used;
            if (j != length - 1 && used > 0 && copy[used - 1] != ' ' && source[j + 1] != ' ') {
                copy[used++] = ' ';
            }
            from = j + 1;
        }
        base += 16;
        if (base >= length) break;
        mask = later_break_mask(source, base, length, breaks);
    }
    if (used != from) move_down(copy + used, copy + from, static_cast<uint32_t>(length - from));
    return used + length - from;
}

}  // namespace

status_t normalize_text(const char *source, int32_t length, char **out, int32_t *out_length,
                        char *line_break, host_allocator *allocator) {
    if (*line_break == 0) *line_break = '\n';
    if (length <= 0) {
        *out = nullptr;
        *out_length = 0;
        return status_ok;
    }
    uint32_t size = static_cast<uint32_t>(length);
    char *copy = static_cast<char *>(allocate_block(allocator, size, alloc_zeroed));
    if (!copy) return status_text_no_memory;

    // The text is copied whole; the line breaks are looked for sixteen
    // bytes at a time, and a text that holds none is then done.
    copy_bytes(copy, source, size);
    byte16 breaks;
    __builtin_memset(&breaks, *line_break, sizeof breaks);
    int32_t used = length;
    for (int32_t base = 0; base < length; base += 16) {
        const unsigned mask = break_mask(source, base, length, breaks);
        if (mask != 0) {
            if (!lone_break_in_place(copy, source, length, base, mask, breaks)) {
                used = fold_breaks(copy, source, length, base, mask, breaks);
            }
            break;
        }
    }
    int32_t kept = static_cast<int32_t>(wzstrip(copy, static_cast<uint32_t>(used)));
    if (kept == 0) {
        // An empty text has no block: nothing would ever release one of length 0.
        release_block(allocator, copy, size);
        *out = nullptr;
        *out_length = 0;
        return status_ok;
    }
    if (kept < length) {
        void *shrunk = nullptr;
        int32_t status =
            host_realloc(allocator, copy, size, &shrunk, static_cast<uint32_t>(kept), alloc_plain);
        if (status != 0 || !shrunk) {
            release_block(allocator, copy, size);
            return status != 0 ? static_cast<status_t>(status) : status_text_no_memory;
        }
        copy = static_cast<char *>(shrunk);
    }
    *out = copy;
    *out_length = kept;
    return status_ok;
}

void justify_text(char *field, int32_t length, char mode, int32_t *text_length, int32_t *text_start) {
    int32_t t = 0, first = 0;
    measure_text(field, length, &t, &first);
    if (t == 0) {
        if (text_length) *text_length = 0;
        if (text_start) *text_start = 0;
        return;
    }
    int32_t target = first;
    switch (mode) {
    case 'L':
    case 'l': target = 0; break;
    case 'R':
    case 'r': target = length - t; break;
    case 'C':
    case 'c': target = (length - t) / 2; break;
    default: break;
    }
    if (target != first) {
        __builtin_memmove(field + target, field + first, static_cast<uint32_t>(t));
        // Blank whatever the text no longer covers.
        for (int32_t k = 0; k < length; ++k) {
            if (k < target || k >= target + t) field[k] = ' ';
        }
    }
    if (text_length) *text_length = t;
    if (text_start) *text_start = target;
}

int32_t names_equal(const char *a, int32_t a_length, const char *b, int32_t b_length) {
    if (a_length != b_length) return 0;
    const collation_holder *holder = g_host->collation;
    const collation_object *collation = holder ? holder->current : nullptr;
    if (collation && collation->flags != 0) {
        return host_names_equal(a, a_length, b, b_length) != 0 ? 1 : 0;
    }
    const uint8_t *fold = g_host->case_fold;
    // Equal bytes fold alike: the table is read only where they differ, and
    // four equal bytes at a time are passed over at once (names are mostly
    // written as the table has them).
    int32_t i = 0;
    for (; i + 4 <= a_length; i += 4) {
        uint32_t wa, wb;
        __builtin_memcpy(&wa, a + i, 4);
        __builtin_memcpy(&wb, b + i, 4);
        if (wa != wb) break;
    }
    for (; i < a_length; ++i) {
        if (a[i] != b[i] && fold[static_cast<uint8_t>(a[i])] != fold[static_cast<uint8_t>(b[i])]) {
            return 0;
        }
    }
    return 1;
}

}  // namespace tvx
