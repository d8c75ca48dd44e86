#pragma once

#include <cstdint>

namespace tvx::bench {

// The module's memcpy, memset and memmove beside the C library's.
void register_primitives();
// Every primitive of both sides `calls` times at each size below 16 bytes,
// for callgrind to count (bench/instruction-counts --short-primitives).
void run_short_primitives(int64_t calls);

}  // namespace tvx::bench
