// The module's way into the host: the context kept by mcn_main and one
// bridge stub per host service. Every stub marks its component as used and
// passes its arguments on unchanged.
#pragma once

#include "tavelnix/host_services.h"

namespace tvx {

// Set once by mcn_main, never changed afterwards.
extern host_context *g_host;
extern cpu_info_object *g_cpu_info;

#define TVX_DECLARE_STUB(name, c, n, params, args) int32_t name params;
TVX_HOST_SERVICES(TVX_DECLARE_STUB)
#undef TVX_DECLARE_STUB

// Two pieces, as every caller in the module writes them.
int32_t host_log_write(int32_t pieces, const void *first, int32_t first_len, const void *second,
                       int32_t second_len);

}  // namespace tvx
