// kw52-snap --compare OLD NEW: two picture files compared, without a
// display or an engine.
#pragma once

#include <cstdio>

#include "snap/snap_options.h"

namespace kw52 {

// The comparison options of the command line.
CompareOptions CompareOptionsOf(const SnapOptions& options);

// Compares options.compareOld with the one address (NEW); prints the
// comparison (in words, or as JSON with --json) to `out` and troubles to
// `err`. Returns 0 for the same pictures, 1 for different ones, 2 when a
// file cannot be read or written.
int RunCompare(const SnapOptions& options, std::FILE* out, std::FILE* err);

}  // namespace kw52
