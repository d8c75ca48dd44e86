#include "bench/series.h"

#include "bench/bench_support.h"

namespace tvx::bench {

void register_series() {}

}  // namespace tvx::bench
