// Pieces of the stand-in host shared between its sources, not part of what
// tests see.
#pragma once

#include <array>

#include "host/host.h"

namespace tvx::host {

// Every component's vector has this many slots, more than the highest
// routine number any service uses; the slots without a service record a
// fault when called.
enum : int32_t { vector_slots = 256 };

using ServiceVector = std::array<host_routine, vector_slots>;

// Fills the vectors: the fault-recording routine everywhere, then each
// service at its (component, routine).
void install_services(std::array<ServiceVector, host_component_count> &vectors);

// The host's case-folding table: ASCII letters fold to upper case, every
// other byte to itself.
const uint8_t *case_fold_table();

// Fills a host-owned record's gaps with a pattern so that a module reading a
// member the host never set sees garbage rather than a convenient zero.
void fill_gaps(void *record, size_t size);

}  // namespace tvx::host
