#include "support/text.h"

#include "bridge/guards.h"
#include "bridge/host_bridge.h"
#include "bridge/memory.h"
#include "support/transcode.h"

namespace tvx {

namespace {

// Sixteen bytes in an SSE2 register (the module is built for SSE2).
using byte16 = char __attribute__((vector_size(16)));

}  // namespace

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

    const char lb = *line_break;
    const uint32_t repeated = 0x01010101u * static_cast<uint8_t>(lb);
    byte16 breaks;
    __builtin_memset(&breaks, lb, sizeof breaks);
    int32_t used = 0;
    int32_t i = 0;
    while (i < length) {
        // One pass: each piece is copied sixteen bytes at a time while none
        // of them is the line break, then, from the sixteen that hold it (or
        // the last sixteen of the source), exactly the bytes before it. The
        // copy writes no byte it does not keep and never runs ahead of the
        // source, so it stays inside its block. A source under sixteen bytes
        // goes a word, then a byte, at a time.
        const int32_t piece = i;
        for (; i + 16 <= length; i += 16, used += 16) {
            byte16 chunk;
            __builtin_memcpy(&chunk, source + i, sizeof chunk);
            const int mask = __builtin_ia32_pmovmskb128((byte16)(chunk == breaks));
            if (mask != 0) {
                const int32_t before = __builtin_ctz(static_cast<unsigned>(mask));
                copy_bytes(copy + used, source + i, static_cast<uint32_t>(before));
                used += before;
                i += before;
                break;
            }
            __builtin_memcpy(copy + used, &chunk, sizeof chunk);
        }
        if (i < length && source[i] != lb) {
            if (length >= 16) {
                // Fewer than sixteen bytes left: the last sixteen of the
                // source, without the ones before i.
                byte16 chunk;
                __builtin_memcpy(&chunk, source + length - 16, sizeof chunk);
                const unsigned mask =
                    static_cast<unsigned>(__builtin_ia32_pmovmskb128((byte16)(chunk == breaks))) >>
                    (i + 16 - length);
                const int32_t before = mask != 0 ? __builtin_ctz(mask) : length - i;
                copy_bytes(copy + used, source + i, static_cast<uint32_t>(before));
                used += before;
                i += before;
            } else {
                for (; i + 4 <= length; i += 4, used += 4) {
                    uint32_t word;
                    __builtin_memcpy(&word, source + i, 4);
                    const uint32_t x = word ^ repeated;
                    if (((x - 0x01010101u) & ~x & 0x80808080u) != 0) break;
                    __builtin_memcpy(copy + used, &word, 4);
                }
                while (i < length && source[i] != lb) copy[used++] = source[i++];
            }
        }
        if (i == length) break;
        const int32_t j = i;                             // the line-break byte
        if (j > piece && source[j - 1] == '\r') --used;  // a CR before it goes too
        if (j != length - 1 && used > 0 && copy[used - 1] != ' ' && source[j + 1] != ' ') {
            copy[used++] = ' ';
        }
        i = j + 1;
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
    int32_t i = 0;
    // Equal bytes fold alike: four equal bytes are passed at once, and the
    // table is read only where two bytes differ.
    for (; i + 4 <= a_length; i += 4) {
        uint32_t x, y;
        __builtin_memcpy(&x, a + i, 4);
        __builtin_memcpy(&y, b + i, 4);
        if (x == y) continue;
        for (int32_t k = i; k < i + 4; ++k) {
            if (a[k] != b[k] && fold[static_cast<uint8_t>(a[k])] != fold[static_cast<uint8_t>(b[k])]) {
                return 0;
            }
        }
    }
    for (; i < a_length; ++i) {
        if (a[i] != b[i] && fold[static_cast<uint8_t>(a[i])] != fold[static_cast<uint8_t>(b[i])]) {
            return 0;
        }
    }
    return 1;
}

status_t store_transcoded_text(gcb_dmp *gcb, const char *data, int32_t length, char **out,
                               int32_t *out_length, scratch_use *use) {
    int32_t changed = 0;
    int32_t n = length;
    status_t status = transcode_in_buffer(gcb, data, &n, &changed, use);
    if (status) return status;
    if (changed) {
        data = gcb->scratch;
        length = n;
    }
    return normalize_text(data, length, out, out_length, &gcb->line_break, gcb->allocator);
}

}  // namespace tvx
