// A unified diff of two texts by lines, as `diff -u` writes it, for a run's
// output against the output a person kept as expected.
#pragma once

#include <string>

namespace tvx::run {

// Empty when the texts are equal. Each hunk keeps three lines of context.
std::string unified_diff(const std::string &expected_name, const std::string &expected,
                         const std::string &actual_name, const std::string &actual);

}  // namespace tvx::run
