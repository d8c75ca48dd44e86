// Finding the control block and a package, appending an entry, and
// releasing an entry that was never linked.
#pragma once

#include "tavelnix/package_records.h"
#include "tavelnix/status.h"

namespace tvx {

// The host's missing value is a NaN.
bool is_missing(double value);
// Truncation toward zero; anything outside the 32-bit range, and NaN,
// becomes -2147483648.
int32_t package_id_of(double value);

// The current task: the host context's current-task cell when there is one,
// else the first word of the main task record; 1 means the main task record.
host_task *current_task();

status_t find_control_block(gcb_dmp **out);
// The first package whose id equals the identifier truncated to an integer.
status_t find_package(gcb_dmp *gcb, double id, package **out);
void append_entry(package *pkg, package_entry *entry);

// Releases an entry that is not linked into a package and every block it
// owns; the entry's type must be set.
void dispose_entry(host_allocator *allocator, uint32_t release_context, package_entry *entry);
void free_property_chain(property_record *first, host_allocator *allocator);

}  // namespace tvx
