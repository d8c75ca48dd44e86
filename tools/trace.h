// A call's trace: the host services it used and the allocations and
// releases it made, in one order and by stable names (see Host::name_of),
// as text lines and as JSON events. Shared by the runner and the fuzzer.
#pragma once

#include <string>
#include <vector>

#include "host/host.h"
#include "tools/json.h"

namespace tvx::run {

// A word as the runner shows a status or an address: 0x and eight digits.
std::string hex(uint32_t v);

struct TraceStyle {
    bool addresses = false;  // each name followed by the raw address (@0x...)
};

std::vector<std::string> trace_lines(const std::vector<host::ServiceCall> &services,
                                     const std::vector<host::AllocatorEvent> &allocations,
                                     TraceStyle style = {});

// The same events, one JSON object each, in the same order.
Json trace_json(const std::vector<host::ServiceCall> &services,
                const std::vector<host::AllocatorEvent> &allocations, TraceStyle style = {});

}  // namespace tvx::run
