// A status as the runner prints it, and the numbers the host shows for it:
// rc in the default mode, rc in mode 8 and the message code (for a failure
// the host's converted form). Taken from the stand-in host, not from the
// runner's own arithmetic that the tests check.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/host.h"

namespace tvx::run::testing_support {

inline std::string status_hex(uint32_t status) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", status);
    return buf;
}
inline std::string rc_text(uint32_t status) { return std::to_string(static_cast<int32_t>(status)); }
inline std::string host_rc_text(uint32_t status) {
    return std::to_string(host::Host::status_to_rc(status));
}
inline std::string message_code_text(uint32_t status) { return host_rc_text(status); }

}  // namespace tvx::run::testing_support
