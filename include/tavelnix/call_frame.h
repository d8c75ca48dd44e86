// The call frame a routine receives, its argument slots and the message
// record the host reads after a failure.
#pragma once

#include "tavelnix/host_records.h"

// Low byte of an argument's type word.
enum TVX_BASE(uint32_t) {
    arg_numeric = 1,
    arg_character = 2,
};

// Frame modes.
enum TVX_BASE(uint8_t) {
    mode_transcode = 120,  // 'x': character values must pass through the transcoder
    mode_host_rc = 56,     // '8': rc is written in the host's converted form
};

typedef struct char_arg char_arg;
struct char_arg {
    uint16_t reserved_0;
    uint16_t length;
    const char *data;  // blank-padded, no terminator
};
static_assert(offsetof(char_arg, length) == 2, "");
static_assert(offsetof(char_arg, data) == 4, "");
static_assert(sizeof(char_arg) == 8, "");

typedef struct arg_slot arg_slot;
struct arg_slot {
    uint32_t type;
    void *value;  // numeric: double *; character: char_arg *
};
static_assert(offsetof(arg_slot, type) == 0, "");
static_assert(offsetof(arg_slot, value) == 4, "");
static_assert(sizeof(arg_slot) == 8, "");

// The frame's fixed part; argument k (from 1) has its slot at byte 12 + 8k.
typedef struct call_frame call_frame;
struct call_frame {
    host_task *task;
    uint32_t reserved_4[2];
    uint8_t mode;
    uint8_t reserved_13[3];
    int32_t arg_count;
};
static_assert(offsetof(call_frame, task) == 0, "");
static_assert(offsetof(call_frame, reserved_4) == 4, "");
static_assert(offsetof(call_frame, mode) == 12, "");
static_assert(offsetof(call_frame, reserved_13) == 13, "");
static_assert(offsetof(call_frame, arg_count) == 16, "");
static_assert(sizeof(call_frame) == 20, "");

// The slot of argument k (from 1); the slots follow the fixed part.
#ifdef __cplusplus
inline arg_slot *tvx_frame_slot(const call_frame *frame, int32_t k) {
    return reinterpret_cast<arg_slot *>(reinterpret_cast<uintptr_t>(frame) + 12u +
                                        8u * static_cast<uint32_t>(k));
}
#else
static inline arg_slot *tvx_frame_slot(const call_frame *frame, int32_t k) {
    return (arg_slot *)((uintptr_t)frame + 12u + 8u * (uint32_t)k);
}
#endif

// Bytes a host allocates for a frame of `count` arguments.
TVX_INLINE uint32_t tvx_call_frame_size(uint32_t count) { return 20u + 8u * count; }

#if defined(__cplusplus) || defined(TVX_1_1_NAMES)
// The spelling 1.0.0 gave C++ hosts (and 1.1.0 C hosts: TVX_1_1_NAMES).
TVX_INLINE arg_slot *frame_slot(const call_frame *frame, int32_t k) { return tvx_frame_slot(frame, k); }
#endif
#ifdef TVX_1_1_NAMES
TVX_INLINE uint32_t call_frame_size(uint32_t count) { return tvx_call_frame_size(count); }
#endif

enum TVX_BASE(int32_t) { message_text_room = 512 };

// Owned by the task (through its instance state); written on every failure.
typedef struct message_record message_record;
struct message_record {
    uint8_t reserved_0[12];
    char message_text[message_text_room];
    int32_t message_length;
    int32_t message_code;
    uint8_t reserved_532[512];
};
static_assert(offsetof(message_record, message_text) == 12, "");
static_assert(offsetof(message_record, message_length) == 524, "");
static_assert(offsetof(message_record, message_code) == 528, "");
static_assert(offsetof(message_record, reserved_532) == 532, "");
static_assert(sizeof(message_record) == 1044, "");

// A routine entry point: one frame in, always 0 out.
typedef int32_t(TVX_CDECL *routine_fn)(call_frame *frame);
