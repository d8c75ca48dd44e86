// The module's way into the host: the context kept by mcn_main and one
// bridge stub per host service. Every stub marks its component as used and
// passes its arguments on unchanged.
#pragma once

#include "tavelnix/host_services.h"

namespace tvx {

// Set once by mcn_main, never changed afterwards.
extern host_context *g_host;
extern cpu_info_object *g_cpu_info;

namespace bridge {

template <typename Fn> inline Fn service(int32_t component, int32_t routine) {
    g_host->used_flags[component] = 1;
    return reinterpret_cast<Fn>(g_host->services[component][routine]);
}

}  // namespace bridge

// Inline: a stub out of line would push every argument a second time.
#define TVX_DEFINE_STUB(name, c, n, params, args) \
    inline int32_t name params { return bridge::service<name##_fn>(c, n) args; }
TVX_HOST_SERVICES(TVX_DEFINE_STUB)
#undef TVX_DEFINE_STUB

// Two pieces, as every caller in the module writes them.
inline int32_t host_log_write(int32_t pieces, const void *first, int32_t first_len, const void *second,
                              int32_t second_len) {
    return bridge::service<host_log_write_fn>(host_log_write_component, host_log_write_routine)(
        pieces, first, first_len, second, second_len);
}

}  // namespace tvx
