// A comparison as the JSON object kw52-snap prints (--json), puts in its
// manifest (--baseline) and answers with (the service's "baseline").
#pragma once

#include <nlohmann/json.hpp>

#include "compare/picture_comparison.h"

namespace kw52 {

// {"same", "inserted": [{"y","height"}], "removed": [{"y","height"}],
//  "changed": [{"x","y","width","height"}], "changedPixels",
//  "oldWidth", "oldHeight", "newWidth", "newHeight"}
nlohmann::ordered_json ComparisonJson(const Comparison& comparison);

}  // namespace kw52
