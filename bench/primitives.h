#pragma once

namespace tvx::bench {

// The module's memcpy, memset and memmove beside the C library's.
void register_primitives();

}  // namespace tvx::bench
