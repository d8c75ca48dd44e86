// What a program writer needs to know about each routine: its arguments,
// its properties and the statuses it can give. The argument kinds come from
// the module's own routine table and the statuses from the module's status
// list, so the reference cannot drift from the module; the meanings are
// kept here, next to the samples that tests run against the module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"

namespace tvx::run {

struct StatusInfo {
    const char *name;  // e.g. "status_not_found"
    uint32_t code;
    const char *meaning;
};
const std::vector<StatusInfo> &module_statuses();
const StatusInfo *find_status(uint32_t code);  // flags (bits 22 to 30) ignored

// message_code as the module records it for a status.
int32_t message_code_of(uint32_t status);
// rc as a program sees it: mode 8 gives the host's converted form.
int32_t rc_of(uint32_t status, bool host_form);
// False for the one status that means rc cannot be written: the routine
// reports it to the host alone and leaves rc as it was.
bool rc_is_written(uint32_t status);
// rc as the reference shows it: the number, or "not written".
std::string rc_text(uint32_t status, bool host_form);

struct ArgumentDoc {
    int position;         // from 1
    const char *meaning;  // "rc" marks the return code
};

struct PropertyDoc {
    const char *name;
    const char *values;  // accepted values, as a person reads them
    const char *effect;
    std::vector<const char *> samples;  // accepted values a test sends
};

struct RoutineDoc {
    const char *name;
    const char *summary;
    std::vector<ArgumentDoc> arguments;
    const char *later_arguments;  // positions after the listed ones; null when there are none
    int rc_position;
    int list_position;  // 0: no properties
    const char *property_rules;
    std::vector<PropertyDoc> properties;
    std::vector<uint32_t> statuses;
    // A script that calls the routine successfully: setup statements, then
    // the call's fixed arguments (rc as the variable rc).
    const char *sample_setup;
    const char *sample_arguments;
};
const std::vector<RoutineDoc> &routine_docs();
const RoutineDoc *find_routine_doc(const std::string &name);  // any case

// Routines that give the status, in table order.
std::vector<std::string> routines_raising(uint32_t status);

// "numeric input", "character input", ... for a 3-bit kind code.
std::string kind_words(uint32_t code);

// --explain: the status behind an rc value (decimal) or a status (hex,
// with or without 0x). nullopt when `code` is neither, with the reason in
// `why`.
std::optional<std::string> explain(const std::string &code, std::string *why = nullptr);

// docs/routines.md, from the module's table and the tables above.
std::string routines_markdown(const host::Module &module);

}  // namespace tvx::run
