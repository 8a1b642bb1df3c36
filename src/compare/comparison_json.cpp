/*
 * Builds a comparison's JSON object with its keys in the order written: row bands for inserted and
 * removed rows, rectangles for changed areas, same() as "same", the changed-pixel count and both
 * pictures' sizes.
 */
#include "compare/comparison_json.h"

namespace kw52 {

nlohmann::ordered_json ComparisonJson(const Comparison& c) {
    // Each list starts as an explicit array, so an empty list prints as [] and not as null.
    nlohmann::ordered_json inserted = nlohmann::ordered_json::array(), removed = nlohmann::ordered_json::array(),
                           changed = nlohmann::ordered_json::array();
    for (const RowBand& band : c.inserted) inserted.push_back({{"y", band.y}, {"height", band.height}});
    for (const RowBand& band : c.removed) removed.push_back({{"y", band.y}, {"height", band.height}});
    for (const PixelRect& r : c.changed)
        changed.push_back({{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}});
    return {{"same", c.same()},
            {"inserted", inserted},
            {"removed", removed},
            {"changed", changed},
            {"changedPixels", c.changedPixels},
            {"oldWidth", c.oldWidth},
            {"oldHeight", c.oldHeight},
            {"newWidth", c.newWidth},
            {"newHeight", c.newHeight}};
}

}  // namespace kw52
