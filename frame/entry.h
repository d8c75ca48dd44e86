#pragma once

#include "bridge/host_entry.h"
#include "tavelnix/module_records.h"

extern "C" {
TVX_HOST_ENTRY void *TVX_CDECL mcn_main(host_context *ctx, int32_t unused);
TVX_HOST_ENTRY int32_t TVX_CDECL tkvercn1(uint32_t out[version_vector_words]);
}

namespace tvx {

// Makes the registration result of `request` from a block of the host
// allocator: the names result (1) or the entry-point result (2); null for
// any other request or when the host ends the task and returns anyway.
void *build_registration(int32_t request, int32_t count, const routine_descriptor *table,
                         const routine_fn *entries);

TVX_HOST_ENTRY void *TVX_CDECL registration_handler(int32_t request);

// The three-entry table in the module's data; nothing in the module refers to it.
struct three_entry_table {
    int32_t count;
    int32_t(TVX_CDECL *first)();
    int32_t(TVX_CDECL *second)();
    int32_t(TVX_CDECL *stub)(void *);
};
extern const three_entry_table g_three_entry_table;

}  // namespace tvx
