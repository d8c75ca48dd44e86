// The module's per-task instance state, kept by the host in slot 37 of the
// task, and the random-generator blocks hanging from it. All of it comes from
// the task's allocator, zero-filled, and lives as long as the task.
#pragma once

#include "tavelnix/call_frame.h"

// Doubles sit on 4-byte boundaries in these records on every 32-bit x86
// compiler, so the packing is pinned.
#pragma pack(push, 4)

enum TVX_BASE(int32_t) { mt_words = 624 };

typedef struct mt_state mt_state;
struct mt_state {
    uint32_t words[mt_words];
    int32_t index;
    uint32_t matrix[2];  // {0, 0x9908b0df}, picked by the low bit
};
static_assert(offsetof(mt_state, index) == 2496, "");
static_assert(offsetof(mt_state, matrix) == 2500, "");
static_assert(sizeof(mt_state) == 2508, "");

typedef struct rng_block rng_block;
typedef double(TVX_CDECL *uniform_fn)(rng_block *rng);

typedef struct aux56_block aux56_block;
struct aux56_block {
    double value;
    uint8_t reserved_8[40];
    uint32_t word;
    uint8_t flag;
    uint8_t reserved_53[3];
};
static_assert(offsetof(aux56_block, reserved_8) == 8, "");
static_assert(offsetof(aux56_block, word) == 48, "");
static_assert(offsetof(aux56_block, flag) == 52, "");
static_assert(offsetof(aux56_block, reserved_53) == 53, "");
static_assert(sizeof(aux56_block) == 56, "");

typedef struct aux68_block aux68_block;
struct aux68_block {
    double value;
    uint8_t reserved_8[60];
};
static_assert(offsetof(aux68_block, reserved_8) == 8, "");
static_assert(sizeof(aux68_block) == 68, "");

typedef struct aux60_block aux60_block;
struct aux60_block {
    double value;
    uint8_t reserved_8[52];
};
static_assert(offsetof(aux60_block, reserved_8) == 8, "");
static_assert(sizeof(aux60_block) == 60, "");

typedef struct aux20_block aux20_block;
struct aux20_block {
    int32_t value;
    uint8_t reserved_4[16];
};
static_assert(offsetof(aux20_block, reserved_4) == 4, "");
static_assert(sizeof(aux20_block) == 20, "");

enum TVX_BASE(uint32_t) { aux80_size = 80 };

struct rng_block {
    mt_state *mt;
    uint8_t *aux80;
    aux68_block *aux68;
    aux56_block *aux56;
    aux60_block *aux60;
    aux20_block *aux20;
    int32_t rng_word1;
    int32_t rng_word2;
    uint32_t reserved_32;
    uniform_fn uniform;
};
static_assert(offsetof(rng_block, mt) == 0, "");
static_assert(offsetof(rng_block, aux80) == 4, "");
static_assert(offsetof(rng_block, aux68) == 8, "");
static_assert(offsetof(rng_block, aux56) == 12, "");
static_assert(offsetof(rng_block, aux60) == 16, "");
static_assert(offsetof(rng_block, aux20) == 20, "");
static_assert(offsetof(rng_block, rng_word1) == 24, "");
static_assert(offsetof(rng_block, rng_word2) == 28, "");
static_assert(offsetof(rng_block, reserved_32) == 32, "");
static_assert(offsetof(rng_block, uniform) == 36, "");
static_assert(sizeof(rng_block) == 40, "");

enum TVX_BASE(uint32_t) { char_table_size = 256 };

typedef struct instance_state instance_state;
struct instance_state {
    uint32_t reserved_0;
    int32_t reset_word;
    rng_block *rng;
    uint8_t reserved_12[8];
    double state_marker;  // TVX_STATE_MARKER (-pi) once the state is made
    uint8_t reserved_28[8];
    uint8_t *special_chars;
    uint8_t year_cutoff[8];  // as host_get_option writes it
    uint8_t *spare_table;
    char short_name[8];  // blank-padded
    int16_t short_name_len;
    int16_t reserved_62;
    message_record *message;
    uint8_t reserved_68[64];
};
static_assert(offsetof(instance_state, reset_word) == 4, "");
static_assert(offsetof(instance_state, rng) == 8, "");
static_assert(offsetof(instance_state, reserved_12) == 12, "");
static_assert(offsetof(instance_state, state_marker) == 20, "");
static_assert(offsetof(instance_state, reserved_28) == 28, "");
static_assert(offsetof(instance_state, special_chars) == 36, "");
static_assert(offsetof(instance_state, year_cutoff) == 40, "");
static_assert(offsetof(instance_state, spare_table) == 48, "");
static_assert(offsetof(instance_state, short_name) == 52, "");
static_assert(offsetof(instance_state, short_name_len) == 60, "");
static_assert(offsetof(instance_state, reserved_62) == 62, "");
static_assert(offsetof(instance_state, message) == 64, "");
static_assert(offsetof(instance_state, reserved_68) == 68, "");
static_assert(sizeof(instance_state) == 132, "");

#pragma pack(pop)

// -pi: the value of instance_state.state_marker and of the `value` of the
// aux56, aux68 and aux60 blocks once the state is made. Typed double, so
// that `==` against a stored member holds in C with x87 arithmetic too;
// TVX_STATE_MARKER_BITS is its bit pattern.
#define TVX_STATE_MARKER TVX_DOUBLE(-3.141592653589793)
#define TVX_STATE_MARKER_BITS UINT64_C(0xc00921fb54442d18)
