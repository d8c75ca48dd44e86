/* Every shipped header built as C11: hosts are often written in C. Each
 * header's own offset checks run here as _Static_assert; the sizes and codes
 * below go back to a C++ test that compares them with what C++ sees. */
#include "tavelnix/call_frame.h"
#include "tavelnix/entry_codes.h"
#include "tavelnix/host_records.h"
#include "tavelnix/host_services.h"
#include "tavelnix/instance_records.h"
#include "tavelnix/module_records.h"
#include "tavelnix/package_records.h"
#include "tavelnix/status.h"

#include "c_headers.h"

#include <float.h>
#include <string.h>

/* Built as a plain `gcc -m32 -std=c11` host is, with x87 arithmetic, where
 * doubles compare at a wider precision: a constant that is not typed double
 * then differs from the same value read back from a record. */
#if defined(__GNUC__) && !defined(__clang__) && FLT_EVAL_METHOD != 2
#error "built without x87 arithmetic: the state marker's comparison is not tested"
#endif

#define TVX_C_RECORD(name) {#name, sizeof(name)},
const struct tvx_c_size tvx_c_sizes[] = {TVX_C_RECORDS(TVX_C_RECORD){0, 0}};

#define TVX_C_STATUS(name, code, meaning) name,
const uint32_t tvx_c_statuses[] = {TVX_STATUSES(TVX_C_STATUS) 0};

/* The helpers as a C host calls them. */
uint32_t tvx_c_entry_size_of(int32_t type) { return tvx_entry_size_of(type); }
uint32_t tvx_c_kind_at(uint32_t arg_kinds, int32_t position) { return tvx_kind_at(arg_kinds, position); }
void *tvx_c_frame_slot(void *frame, int32_t k) { return tvx_frame_slot(frame, k); }
uint32_t tvx_c_call_frame_size(uint32_t count) { return tvx_call_frame_size(count); }
void *tvx_c_property_value_at(void *record, int32_t i) { return tvx_property_value_at(record, i); }
#define TVX_C_KIND(code, name, body, owns) {#code, code, sizeof(body)},
const struct tvx_c_kind tvx_c_kinds[] = {TVX_ENTRY_KINDS(TVX_C_KIND){0, 0, 0}};

/* The instance state's marker as a C host tests for it. */
int tvx_c_is_state_marker(const instance_state *state) {
    return state->state_marker == TVX_STATE_MARKER;
}
uint64_t tvx_c_state_marker_bits(void) {
    const double marker = TVX_STATE_MARKER;
    uint64_t bits;
    memcpy(&bits, &marker, sizeof bits);
    return bits;
}
