/* What names_1_1.c finds under 1.1.0's names, built as C and as C++. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct tvx_names_1_1 {
    uint32_t entry_size_html, entry_size_unknown, frame_size, slot_offset, kind, value_offset;
    int32_t checked_room, kind_count;
    int memcmp_slot; /* the old and the prefixed spelling give the same slot */
};
void tvx_names_1_1_c(struct tvx_names_1_1 *out);
void tvx_names_1_1_cxx(struct tvx_names_1_1 *out);

#ifdef __cplusplus
}
#endif
