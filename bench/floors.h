// Floors: a few calls written again from their contract alone (floors.cpp).
#pragma once

#include <string>

#include "bench/bench_support.h"

namespace tvx::bench {

using floor_fn = void (*)(call_frame *frame);

// The floor of the case with this name, null when it has none.
floor_fn floor_of(const std::string &case_name);
// The host the floors call, as the module's mcn_main stores it.
void set_floor_host(host_context *context);

}  // namespace tvx::bench
