// Differing pixels grouped into rectangles as the rows go by: pixels closer
// than a small gap to a region join it, so a changed word or picture is one
// region and not hundreds. Holds only the regions still open.
#pragma once

#include <vector>

namespace kw52 {

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PixelRect&) const = default;
};

class ChangedRegions {
public:
    // Pixels at most `gap` apart (across or down) belong to one region.
    explicit ChangedRegions(int gap = 8) : gap_(gap) {}

    // Pixels [x0, x1) of row y differ; rows come in increasing order.
    void add(int y, int x0, int x1);
    // The regions, top to bottom then left to right; ends the grouping.
    std::vector<PixelRect> finish();

private:
    struct Box {
        int x0, y0, x1, y1;  // y1: one past the last row
    };
    bool near(const Box& a, const Box& b) const;
    void closeOld(int y);

    int gap_;
    std::vector<Box> open_, closed_;
};

}  // namespace kw52
