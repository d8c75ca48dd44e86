// The packages as a Graphviz graph (left to right, so each record lists its
// fields downwards): one node a package, listing its entries
// by kind, and an edge from each nesting entry to the package it nests.
#pragma once

#include <ostream>

#include "tavelnix/package_records.h"

namespace tvx::run {

void dot_view(std::ostream &out, const gcb_dmp *control_block);

}  // namespace tvx::run
