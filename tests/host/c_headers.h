/* What the C translation unit c_headers.c reports of the shipped headers. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Every record of the shipped headers but the entry bodies, which come
 * with their kinds below. */
#define TVX_C_RECORDS(X)   \
    X(char_arg)            \
    X(arg_slot)            \
    X(call_frame)          \
    X(message_record)      \
    X(host_allocator)      \
    X(task_directory)      \
    X(host_task)           \
    X(collation_object)    \
    X(collation_holder)    \
    X(processor_record)    \
    X(cpu_info_record)     \
    X(cpu_info_object)     \
    X(host_context)        \
    X(mt_state)            \
    X(rng_block)           \
    X(aux56_block)         \
    X(aux68_block)         \
    X(aux60_block)         \
    X(aux20_block)         \
    X(instance_state)      \
    X(module_record)       \
    X(version_word)        \
    X(tvx_build_record)    \
    X(image_information)   \
    X(routine_descriptor)  \
    X(names_result)        \
    X(entry_points_result) \
    X(package_entry)       \
    X(gcb_dmp)             \
    X(package)             \
    X(property_record)     \
    X(property_value)      \
    X(html_file)           \
    X(html_companion)      \
    X(html_entry)          \
    X(dataset_entry)       \
    X(file_entry)          \
    X(member_entry)        \
    X(ref_entry)           \
    X(catalog_entry)       \
    X(viewer_entry)

struct tvx_c_size {
    const char *name;
    size_t size;
};
extern const struct tvx_c_size tvx_c_sizes[]; /* ends with a null name */
extern const uint32_t tvx_c_statuses[];       /* TVX_STATUSES' codes, then 0 */

/* The C versions of the helpers beside the records. */
uint32_t tvx_c_entry_size_of(int32_t type);
uint32_t tvx_c_kind_at(uint32_t arg_kinds, int32_t position);
void *tvx_c_frame_slot(void *frame, int32_t k);
uint32_t tvx_c_call_frame_size(uint32_t count);
void *tvx_c_property_value_at(void *record, int32_t i);
/* Each kind of TVX_ENTRY_KINDS: its number and the size of its body record. */
struct tvx_c_kind {
    const char *code;
    int32_t number;
    size_t size;
};
extern const struct tvx_c_kind tvx_c_kinds[]; /* ends with a null code */

/* TVX_STATE_MARKER as C sees it. */
struct instance_state;
int tvx_c_is_state_marker(const struct instance_state *state);
uint64_t tvx_c_state_marker_bits(void);

#ifdef __cplusplus
}
#endif
