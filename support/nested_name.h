// The name a nested item is known by inside its package: a text with a NUL
// behind it, in a block of its length plus 1, and no block at all for a
// blank name (the length then says there is none).
#pragma once

#include "tavelnix/package_records.h"
#include "tavelnix/status.h"

namespace tvx {

// Releases the name the slot holds and clears it before the new one is
// stored, so that a failed allocation leaves no name rather than a stale
// one. A blank value leaves the slot empty. Failure: status_no_memory.
status_t replace_nested_name(host_allocator *allocator, const char *data, int32_t length, char **slot,
                             int32_t *slot_length);

}  // namespace tvx
