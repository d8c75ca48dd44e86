// Finding the control block and a package, appending an entry, and
// releasing an entry that was never linked.
#pragma once

#include "bridge/host_bridge.h"
#include "tavelnix/package_records.h"
#include "tavelnix/status.h"

namespace tvx {

// The host's missing value is a NaN.
inline bool is_missing(double value) { return value != value; }
// Truncation toward zero; anything outside the 32-bit range, and NaN,
// becomes -2147483648.
inline int32_t package_id_of(double value) {
    if (value >= -2147483648.0 && value < 2147483648.0) return static_cast<int32_t>(value);
    return INT32_MIN;
}

// The current task: the host context's current-task cell when there is one,
// else the first word of the main task record; 1 means the main task record.
inline host_task *current_task() {
    const host_context *host = g_host;
    const uintptr_t word =
        host->current_task_cell ? *host->current_task_cell : host->main_task->current_task;
    if (word == current_task_is_main) return host->main_task;
    return reinterpret_cast<host_task *>(word);
}

inline status_t find_control_block(gcb_dmp **out) {
    *out = nullptr;
    host_task *task = current_task();
    void *found = nullptr;
    uint32_t status = static_cast<uint32_t>(host_find_gcb(
        task->directory->gcb_directory, 2, TVX_GCB_NAME, sizeof(TVX_GCB_NAME) - 1, &found, 0));
    // Whatever the host said, a control block that is not there cannot be read.
    if ((status & host_flag_mask) == host_status_gcb_not_found || !found) return status_not_found;
    *out = static_cast<gcb_dmp *>(found);
    return status_ok;
}
// The first package whose id equals the identifier truncated to an integer.
inline status_t find_package(gcb_dmp *gcb, double id, package **out) {
    const int32_t wanted = package_id_of(id);
    for (package *pkg = gcb->packages; pkg; pkg = pkg->next) {
        if (pkg->id == wanted) {
            *out = pkg;
            return status_ok;
        }
    }
    *out = nullptr;
    return status_not_found;
}

// Links `entry` behind the package's last entry. The walk to the tail is
// the one way there; it takes two entries a round, so each costs a load and
// a test, not a copy of the pointer as well.
inline void append_entry(package *pkg, package_entry *entry) {
    package_entry *last = pkg->first_entry;
    if (!last) {
        pkg->first_entry = entry;
        return;
    }
    for (;;) {
        package_entry *next = last->next;
        if (!next) break;
        last = next->next;
        if (!last) {
            last = next;
            break;
        }
    }
    last->next = entry;
}

// Releases an entry that is not linked into a package and every block it
// owns; the entry's type must be set.
void dispose_entry(host_allocator *allocator, uint32_t release_context, package_entry *entry);
void free_property_chain(property_record *first, host_allocator *allocator);

}  // namespace tvx
