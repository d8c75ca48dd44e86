// The module's per-task record in slot 37 of the task, with the message
// record of the last failure and the state of two uniform generators.
#pragma once

#include "tavelnix/instance_records.h"
#include "tavelnix/status.h"

namespace tvx {

status_t init_instance_state(host_task *task);
status_t reset_instance_state(host_task *task);

double TVX_CDECL mt_uniform(rng_block *rng);
double TVX_CDECL rdrand_uniform(rng_block *rng);
int32_t choose_generator(int32_t mode, rng_block *rng);
int32_t cpu_has_rdrand();
int32_t query_cpu_info(cpu_info_record *record);

}  // namespace tvx
