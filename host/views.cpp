// Read-only views of what the module left in a package.
#include <unordered_set>

#include "host/host.h"

namespace tvx::host {

std::string text_of(const char *p, int32_t len) {
    if (p == nullptr || len <= 0) return {};
    return std::string(p, static_cast<size_t>(len));
}

std::vector<const package_entry *> entries_of(const package *pkg) {
    std::vector<const package_entry *> out;
    if (pkg == nullptr) return out;
    // A list that runs into a cycle is reported as far as it is a list.
    std::unordered_set<const package_entry *> seen;
    for (const package_entry *e = pkg->first_entry; e != nullptr && seen.insert(e).second; e = e->next)
        out.push_back(e);
    return out;
}

const char *entry_type_name(int32_t type) {
    switch (type) {
#define TVX_KIND_NAME_CASE(code, name, body, owns) \
    case code: return #name;
        TVX_ENTRY_KINDS(TVX_KIND_NAME_CASE)
#undef TVX_KIND_NAME_CASE
    default: return "unknown";
    }
}

}  // namespace tvx::host
