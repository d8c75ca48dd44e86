// The packages as the host reads them: every entry decoded by its type,
// for a person (one line per entry) or for other tools (JSON).
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "tavelnix/package_records.h"
#include "tools/entry_fields.h"
#include "tools/json.h"

namespace tvx::run {

// Every field of the entry, in layout order. Texts are {"length", "text"}
// (a text whose block is missing is {"length", "text": null}); codes are
// {"code", "name"}; flag words are {"bits", "names"}.
Json decode_entry(const package_entry *entry);
Json decode_package(const package *pkg);
// The control block's packages in list order; an empty array without one.
Json decode_packages(const gcb_dmp *control_block);

// One line per package and per entry. A nested package is shown, indented,
// under the entry that nests it; a package shown before is only named.
// `only` limits the view to one package (and what it nests).
// Nested packages are shown inside their parent a few levels deep, deeper
// ones named there and shown after the top package, so the output grows
// with the packages and entries, not with their depth. Written as it goes.
void text_view(std::ostream &out, const gcb_dmp *control_block,
               std::optional<int32_t> only = std::nullopt);
std::string text_view(const gcb_dmp *control_block, std::optional<int32_t> only = std::nullopt);

}  // namespace tvx::run
