// Scaling series: how a call's cost grows with its input.
#pragma once

namespace tvx::bench {

void register_series();

}  // namespace tvx::bench
