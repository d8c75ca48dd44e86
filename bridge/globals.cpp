// The module's only state: the two pointers mcn_main stores once.
#include "bridge/host_bridge.h"

namespace tvx {

host_context *g_host;
cpu_info_object *g_cpu_info;

}  // namespace tvx
