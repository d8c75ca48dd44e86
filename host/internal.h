// Pieces of the stand-in host shared between its sources, not part of what
// tests see.
#pragma once

#include <array>
#include <vector>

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

// The host's own records the module reaches through host_context.
struct Host::Internals {
    std::array<ServiceVector, host_component_count> vectors{};
    std::array<host_routine *, host_component_count> table{};
    std::array<uint8_t, host_component_count> used_flags{};
    collation_holder holder{};
    collation_object collation{};
    cpu_info_object cpu{};
    processor_record processor{};
    std::vector<uint32_t> kept_sizes;  // parallel to kept_blocks_
    Task *current = nullptr;
    bool finished = false;

    static int32_t TVX_CDECL cpu_query(int32_t what, void *record, uint32_t flags);
};

}  // namespace tvx::host
