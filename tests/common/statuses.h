// A status as a program or the task's message record shows it. The converted
// forms come from the stand-in host, so that a test of the module never
// checks the module against its own arithmetic.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace tvx::test {

// rc in the default mode: the status read as a signed word.
inline double rc_of(uint32_t status) { return static_cast<double>(static_cast<int32_t>(status)); }

// rc in mode 8: the host's converted form.
inline double host_rc_of(uint32_t status) {
    return static_cast<double>(host::Host::status_to_rc(status));
}

// The code a failure leaves in the task's message record; for a failure it
// is the host's converted form.
inline int32_t message_code_of(uint32_t status) { return host::Host::status_to_rc(status); }

}  // namespace tvx::test
