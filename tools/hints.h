// What a failed call's status points at in the call itself: the property
// name or value, the package identifier, the type or file argument the
// routine refused. Read from the call's arguments and the module's own
// keyword lists after the call returned; nothing here reaches the module.
#pragma once

#include <optional>
#include <string>

#include "host/host.h"
#include "tools/reference.h"
#include "tools/script.h"

namespace tvx::run {

struct Hint {
    Location at;  // the argument at fault, or the byte in it
    std::string text;
};

// `status` as the routine reported it (host flags allowed).
std::optional<Hint> hint_for(const Statement &call, const std::string &routine, uint32_t status,
                             host::Host &host);

// The positions the reference gives to package identifiers.
std::vector<int> package_positions(const RoutineDoc &doc);

}  // namespace tvx::run
