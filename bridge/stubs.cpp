#include "bridge/host_bridge.h"

namespace tvx {

host_context *g_host;
cpu_info_object *g_cpu_info;

namespace {

template <typename Fn> Fn service(int32_t component, int32_t routine) {
    g_host->used_flags[component] = 1;
    return reinterpret_cast<Fn>(g_host->services[component][routine]);
}

}  // namespace

#define TVX_DEFINE_STUB(name, c, n, params, args) \
    int32_t name params { return service<name##_fn>(c, n) args; }
TVX_HOST_SERVICES(TVX_DEFINE_STUB)
#undef TVX_DEFINE_STUB

int32_t host_log_write(int32_t pieces, const void *first, int32_t first_len, const void *second,
                       int32_t second_len) {
    return service<host_log_write_fn>(host_log_write_component, host_log_write_routine)(
        pieces, first, first_len, second, second_len);
}

}  // namespace tvx
