// The host services the module calls, each a routine n of component c in
// the host's service vectors. One list serves both sides: the module makes a
// bridge stub of each entry, a host makes a vector slot of each.
#pragma once

#include "tavelnix/host_records.h"

// X(name, component, routine, parameter list, argument list)
// Every service returns a 32-bit word.
#define TVX_HOST_SERVICES(X)                                                                           \
    X(host_find_gcb, 30, 167,                                                                          \
      (void *directory, int32_t kind, const char *name, int32_t name_len, void **out, int32_t zero),   \
      (directory, kind, name, name_len, out, zero))                                                    \
    X(host_check_name, 30, 188, (int32_t zero, const char *name, int32_t len), (zero, name, len))      \
    X(host_memcmp, 1, 44, (const void *a, const void *b, int32_t n), (a, b, n))                        \
    X(host_names_equal, 4, 66, (const char *a, int32_t a_len, const char *b, int32_t b_len),           \
      (a, a_len, b, b_len))                                                                            \
    X(host_realloc, 0, 117,                                                                            \
      (host_allocator * allocator, void *block, uint32_t old_size, void **out, uint32_t new_size,      \
       uint32_t flag),                                                                                 \
      (allocator, block, old_size, out, new_size, flag))                                               \
    X(host_transcode, 31, 96, (void *transcoder, char *text), (transcoder, text))                      \
    X(host_status_to_rc, 63, 132, (uint32_t status, int32_t zero), (status, zero))                     \
    X(host_status_message, 30, 104,                                                                    \
      (host_task * task, char *buffer, uint32_t status, int32_t room, int32_t zero1, int32_t zero2),   \
      (task, buffer, status, room, zero1, zero2))                                                      \
    X(host_report_status, 30, 130, (int32_t zero, uint32_t status), (zero, status))                    \
    X(host_fatal, 30, 4, (int32_t error, int32_t zero), (error, zero))                                 \
    X(host_release_file, 30, 198, (void *file_reference, uint32_t release_context),                    \
      (file_reference, release_context))                                                               \
    X(host_get_option, 30, 57,                                                                         \
      (const char *name, int32_t name_len, int32_t zero1, int32_t zero2, int32_t zero3, void *result,  \
       int32_t zero4, host_task *task),                                                                \
      (name, name_len, zero1, zero2, zero3, result, zero4, task))                                      \
    X(host_fill_name8, 30, 194, (char *name8), (name8))                                                \
    X(host_set_instance, 0, 192, (host_task * task, int32_t slot, void *record), (task, slot, record)) \
    X(host_service_1_2, 1, 2, (void *argument), (argument))

// host_log_write (0,144) is variadic: a piece count, then that many pairs of
// address and length. The module always writes two pieces.
enum TVX_BASE(int32_t) { host_log_write_component = 0, host_log_write_routine = 144 };
typedef int32_t(TVX_CDECL *host_log_write_fn)(int32_t pieces, ...);

#define TVX_DECLARE_SERVICE_TYPE(name, c, n, params, args) \
    typedef int32_t(TVX_CDECL *name##_fn) params;          \
    enum TVX_BASE(int32_t) { name##_component = c, name##_routine = n };
TVX_HOST_SERVICES(TVX_DECLARE_SERVICE_TYPE)
#undef TVX_DECLARE_SERVICE_TYPE

// Host statuses the module tests for.
TVX_WIDE enum TVX_BASE(uint32_t) {
    host_flag_mask = 0x803fffff,  // clears the host flags in bits 22 to 30
    host_status_gcb_not_found = 0x80008026,
};

enum TVX_BASE(int32_t) { fatal_out_of_memory = 1016 };
