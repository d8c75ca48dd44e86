// Whether nesting one package into another would let a package contain
// itself through nested-package entries.
#pragma once

#include "tavelnix/package_records.h"
#include "tavelnix/status.h"

namespace tvx {

// status_nesting_cycle when a nested-package entry reachable from `nested`
// (at any depth) designates a package with the identifier of `containing`;
// status_no_memory when the walk's own memory cannot be had. Each package is
// walked once however many entries lead to it, so the cost is linear in the
// nested-package entries reachable from `nested`; the walk keeps its list
// of packages in blocks of `allocator`, all released before it returns.
status_t check_nesting_cycle(host_allocator *allocator, const package *containing,
                             const package *nested);

}  // namespace tvx
