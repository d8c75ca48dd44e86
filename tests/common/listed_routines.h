// The names of TVX_ROUTINES in list order, for tests that check a table of
// their own against the list and fail naming the routine a table lacks.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "routines/routines.h"

namespace tvx::test {

inline std::vector<std::string> listed_routines() {
    std::vector<std::string> names;
#define TVX_LISTED_NAME(upper, lower, min, max, kind_list) names.push_back(#upper);
    TVX_ROUTINES(TVX_LISTED_NAME)
#undef TVX_LISTED_NAME
    return names;
}

// The listed routines `held` lacks.
inline std::vector<std::string> routines_missing_from(const std::set<std::string> &held) {
    std::vector<std::string> missing;
    for (const std::string &name : listed_routines())
        if (held.count(name) == 0) missing.push_back(name);
    return missing;
}

}  // namespace tvx::test
