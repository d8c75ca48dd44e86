// Host-owned records the module reads: the host context handed to mcn_main,
// allocator objects, task records and the processor-information object.
// Every layout here is a binary interface of 32-bit x86: offsets are fixed
// and asserted next to each declaration.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tavelnix/language.h"

#if !defined(__i386__)
#error "tavelnix records are laid out for 32-bit x86 only"
#endif

#define TVX_CDECL __attribute__((cdecl))

static_assert(sizeof(void *) == 4, "pointers must be 32 bits wide");

// Allocation flags. The bit of value 2 (bit 1) asks for a zero-filled block,
// in every flag that has it (2, 0x2006, 0x3006); the other bits are the
// host's and only passed along.
enum TVX_BASE(uint32_t) {
    alloc_plain = 0,
    alloc_zeroed = 2,
    alloc_registration = 0x2006,
    alloc_instance = 0x3006,
    release_plain = 0,
    release_sized_by_host = 4,  // property records: the host knows the size
};

typedef struct host_allocator host_allocator;
typedef void *(TVX_CDECL *allocate_fn)(host_allocator *self, uint32_t size, uint32_t flag);
typedef int32_t(TVX_CDECL *release_fn)(host_allocator *self, void *block, uint32_t size, uint32_t flag);

// An allocator object: the host's, a task's or a control block's. Only the
// two operations are shared; whatever follows them is the host's.
struct host_allocator {
    allocate_fn allocate;
    release_fn release;
};
static_assert(offsetof(host_allocator, allocate) == 0, "");
static_assert(offsetof(host_allocator, release) == 4, "");
static_assert(sizeof(host_allocator) == 8, "");

// The record at byte 144 of a task; its word at byte 12 is the handle under
// which the task looks up global control blocks.
typedef struct task_directory task_directory;
struct task_directory {
    uint8_t reserved_0[12];
    void *gcb_directory;
};
static_assert(offsetof(task_directory, gcb_directory) == 12, "");
static_assert(sizeof(task_directory) == 16, "");

enum TVX_BASE(uintptr_t) { current_task_is_main = 1 };  // a current-task word: the main task itself

enum TVX_BASE(int32_t) { instance_slot = 37 };  // the task's slot of the module's instance state

// A host task record, as far as the module reads it. The first word is
// meaningful only in the main task record, where it holds the current task.
typedef struct host_task host_task;
struct host_task {
    uintptr_t current_task;
    uint8_t reserved_4[20];
    host_allocator *allocator;
    void **slots;
    uint8_t reserved_32[112];
    task_directory *directory;
};
static_assert(offsetof(host_task, current_task) == 0, "");
static_assert(offsetof(host_task, reserved_4) == 4, "");
static_assert(offsetof(host_task, allocator) == 24, "");
static_assert(offsetof(host_task, slots) == 28, "");
static_assert(offsetof(host_task, reserved_32) == 32, "");
static_assert(offsetof(host_task, directory) == 144, "");
static_assert(sizeof(host_task) == 148, "");

// The host's collation object; a nonzero flag byte makes name comparison a
// host service instead of the case-folding table.
typedef struct collation_object collation_object;
struct collation_object {
    uint8_t reserved_0[36];
    uint8_t flags;
    uint8_t reserved_37[3];
};
static_assert(offsetof(collation_object, flags) == 36, "");
static_assert(offsetof(collation_object, reserved_37) == 37, "");
static_assert(sizeof(collation_object) == 40, "");

typedef struct collation_holder collation_holder;
struct collation_holder {
    uint8_t reserved_0[12];
    collation_object *current;  // null when there is none
};
static_assert(offsetof(collation_holder, current) == 12, "");
static_assert(sizeof(collation_holder) == 16, "");

// What the processor-information object reports about the processor.
typedef struct processor_record processor_record;
struct processor_record {
    uint32_t status;  // 0 when the rest is valid
    uint8_t reserved_4[112];
    uint32_t feature_word;  // CPUID leaf 1, ECX
};
static_assert(offsetof(processor_record, status) == 0, "");
static_assert(offsetof(processor_record, reserved_4) == 4, "");
static_assert(offsetof(processor_record, feature_word) == 116, "");
static_assert(sizeof(processor_record) == 120, "");

enum TVX_BASE(uint32_t) { rdrand_feature_bit = 1u << 30 };

typedef struct cpu_info_record cpu_info_record;
struct cpu_info_record {
    uint8_t reserved_0[172];
    processor_record *processor;
};
static_assert(offsetof(cpu_info_record, processor) == 172, "");
static_assert(sizeof(cpu_info_record) == 176, "");

enum TVX_BASE(int32_t) { cpu_info_query = 16 };
enum TVX_BASE(uint32_t) { cpu_info_flags = 0x10200000 };

typedef int32_t(TVX_CDECL *cpu_info_fn)(int32_t what, void *record, uint32_t flags);

typedef struct cpu_info_object cpu_info_object;
struct cpu_info_object {
    uint8_t reserved_0[132];
    cpu_info_fn query;
};
static_assert(offsetof(cpu_info_object, query) == 132, "");
static_assert(sizeof(cpu_info_object) == 136, "");

// A host routine address as it sits in a service vector; the bridge stub
// casts it to the service's own signature. void (void) is the type every
// function pointer converts to without a warning; a host fills a slot with
// tvx_routine_of_<service>(its function), which also checks the signature.
typedef void(TVX_CDECL *host_routine)(void);

enum TVX_BASE(int32_t) { host_component_count = 64 };  // entries of ctx->services

// The record handed to mcn_main and kept for the life of the library. The
// gaps are the host's.
typedef struct host_context host_context;
struct host_context {
    host_routine *const *services;  // services[c][n]
    uint8_t *used_flags;            // one byte per component
    uint8_t reserved_8[8];
    host_task *main_task;
    uint8_t reserved_20[4];
    const uint8_t *case_fold;  // 256 bytes
    uint8_t reserved_28[12];
    host_allocator *allocator;
    uint8_t reserved_44[8];
    collation_holder *collation;
    uint8_t reserved_56[168];
    uintptr_t *current_task_cell;  // may be null
    uint8_t reserved_228[100];
    cpu_info_object *cpu_info;
};
static_assert(offsetof(host_context, services) == 0, "");
static_assert(offsetof(host_context, used_flags) == 4, "");
static_assert(offsetof(host_context, reserved_8) == 8, "");
static_assert(offsetof(host_context, main_task) == 16, "");
static_assert(offsetof(host_context, reserved_20) == 20, "");
static_assert(offsetof(host_context, case_fold) == 24, "");
static_assert(offsetof(host_context, reserved_28) == 28, "");
static_assert(offsetof(host_context, allocator) == 40, "");
static_assert(offsetof(host_context, reserved_44) == 44, "");
static_assert(offsetof(host_context, collation) == 52, "");
static_assert(offsetof(host_context, reserved_56) == 56, "");
static_assert(offsetof(host_context, current_task_cell) == 224, "");
static_assert(offsetof(host_context, reserved_228) == 228, "");
static_assert(offsetof(host_context, cpu_info) == 328, "");
static_assert(sizeof(host_context) == 332, "");
