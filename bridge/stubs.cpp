/*
 * Storage for the two host pointers, null at load; every stub needs g_host set first.
 */
#include "bridge/host_bridge.h"

namespace tvx {

host_context *g_host;
cpu_info_object *g_cpu_info;

}  // namespace tvx
