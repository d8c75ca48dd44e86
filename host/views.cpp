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
    case entry_nested_package: return "PACKAGE";
    case entry_html: return "HTML";
    case entry_dataset: return "DATASET";
    case entry_text_file: return "TEXT";
    case entry_binary_file: return "BINARY";
    case entry_mddb: return "MDDB";
    case entry_dmdb: return "DMDB";
    case entry_fdb: return "FDB";
    case entry_sqlview: return "SQLVIEW";
    case entry_ref: return "REF";
    case entry_catalog: return "CATALOG";
    case entry_viewer: return "VIEWER";
    default: return "unknown";
    }
}

}  // namespace tvx::host
