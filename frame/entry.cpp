// What the host calls before any routine: mcn_main, tkvercn1 and the
// registration handler it finds in the module record.
#include "frame/entry.h"

#include "bridge/guards.h"
#include "bridge/host_bridge.h"
#include "frame/static_records.h"

#if defined(_WIN32)
// The .def file names the exports; `used` keeps the link-time optimisation,
// which does not read it, from dropping them.
#define TVX_EXPORT __attribute__((used))
#else
#define TVX_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

TVX_EXPORT void *TVX_CDECL mcn_main(host_context *ctx, int32_t unused) {
    (void)unused;
    tvx::g_host = ctx;
    tvx::g_cpu_info = TVX_ALWAYS(ctx) ? ctx->cpu_info : nullptr;
    return const_cast<image_information *>(&tvx::g_image_information);
}

TVX_EXPORT int32_t TVX_CDECL tkvercn1(uint32_t out[version_vector_words]) {
    const version_word *vector = tvx::g_image_information.version_vector;
    for (int32_t i = 0; i < version_vector_words; ++i) {
        __builtin_memcpy(&out[i], &vector[i], sizeof(uint32_t));
    }
    return 0;
}

}  // extern "C"

namespace tvx {

void *build_registration(int32_t request, int32_t count, const routine_descriptor *table,
                         const routine_fn *entries) {
    uint32_t size = 0;
    if (request == request_names) {
        size = sizeof(names_result);
    } else if (request == request_entry_points) {
        size = 4u * static_cast<uint32_t>(count) + 4u;
    } else {
        return nullptr;
    }
    host_allocator *allocator = g_host->allocator;
    void *block = allocator->allocate(allocator, size, alloc_registration);
    if (!block) {
        // The host ends the task here; a host that returns gets nothing.
        host_fatal(fatal_out_of_memory, 0);
        return nullptr;
    }
    uint32_t *words = static_cast<uint32_t *>(block);
    if (request == request_names) {
        static_cast<names_result *>(block)->count = count;
        static_cast<names_result *>(block)->table = table;
    } else {
        // Word 0 stays as the allocator made it: zero.
        __builtin_memcpy(words + 1, entries, 4u * static_cast<uint32_t>(count));
    }
    return block;
}

void *TVX_CDECL registration_handler(int32_t request) {
    return build_registration(request, routine_count, g_routine_table, g_routine_entries);
}

namespace {

TVX_HOST_ENTRY int32_t TVX_CDECL answer_one_a() { return 1; }
TVX_HOST_ENTRY int32_t TVX_CDECL answer_one_b() { return 1; }
TVX_HOST_ENTRY int32_t TVX_CDECL bridge_1_2(void *argument) { return host_service_1_2(argument); }

}  // namespace

// Part of the module's data as laid down: nothing in the module refers to it,
// and how a host finds it is the host's own affair. `used` keeps the linker
// from dropping it.
__attribute__((used))
const three_entry_table g_three_entry_table = {3, answer_one_a, answer_one_b, bridge_1_2};

}  // namespace tvx
