// The service's answer to a request with a "baseline": the capture compared
// with it, as the one-line --json object of the X-Comparison header.
#pragma once

#include <string>

#include "snap/snap_options.h"

namespace kw52 {

// The comparison of the picture at `picturePath` with the one at
// `baselinePath` (--threshold and --ignore from the service's options) as
// one line of JSON; {"error": ...} when the baseline cannot be read.
std::string ServiceComparison(const std::string& baselinePath, const std::string& picturePath,
                              const SnapOptions& options);

}  // namespace kw52
