/*
 * Groups the runs of differing pixels into bounding boxes as the rows arrive in order. Each run
 * merges with every open box within gap_ of it, and boxes that lie too far above the current row
 * move to a closed list. finish() then merges closed boxes that grew into each other and returns
 * them as sorted rectangles.
 */
#include "compare/changed_regions.h"

#include <algorithm>

namespace kw52 {

bool ChangedRegions::near(const Box& a, const Box& b) const {
    // The test is whether the boxes overlap once one of them is grown by gap_ on every side; x1
    // and y1 are one past the end, so with a gap of 8 a box with x1 = 10 reaches a run starting at
    // x 18.
    return a.x0 <= b.x1 + gap_ && b.x0 <= a.x1 + gap_ && a.y0 <= b.y1 + gap_ && b.y0 <= a.y1 + gap_;
}

void ChangedRegions::closeOld(int y) {
    for (std::size_t i = 0; i < open_.size();) {
        // Rows only increase, so a box whose bottom plus the gap is above row y can never take
        // another run: with a gap of 8, y1 = 10 closes at y 19 but not at y 18.
        if (open_[i].y1 + gap_ < y) {
            closed_.push_back(open_[i]);
            // Swap-removal is used because order does not matter; i is not advanced, so the
            // element moved into slot i is checked too.
            open_[i] = open_.back();
            open_.pop_back();
        } else {
            ++i;
        }
    }
}

void ChangedRegions::add(int y, int x0, int x1) {
    closeOld(y);
    Box box{x0, y, x1, y + 1};
    // Every open region the run touches merges with it (and so with each other).
    for (std::size_t i = 0; i < open_.size();) {
        if (near(open_[i], box)) {
            box = {std::min(box.x0, open_[i].x0), std::min(box.y0, open_[i].y0), std::max(box.x1, open_[i].x1),
                   std::max(box.y1, open_[i].y1)};
            open_[i] = open_.back();
            open_.pop_back();
            // The grown box may now reach boxes that were already passed, so the scan starts over.
            i = 0;
        } else {
            ++i;
        }
    }
    open_.push_back(box);
}

std::vector<PixelRect> ChangedRegions::finish() {
    closed_.insert(closed_.end(), open_.begin(), open_.end());
    open_.clear();
    // Regions that grew into each other after they were apart: a sweep down
    // the regions sorted by their top, each against those that start before
    // it ends, until nothing merges.
    for (bool merged = true; merged;) {
        merged = false;
        // Sorting by top lets the inner loop stop at the first box whose top lies beyond a's
        // bottom plus the gap.
        std::sort(closed_.begin(), closed_.end(), [](const Box& a, const Box& b) { return a.y0 < b.y0; });
        std::vector<bool> gone(closed_.size(), false);
        for (std::size_t i = 0; i < closed_.size(); ++i) {
            if (gone[i]) continue;
            Box& a = closed_[i];
            for (std::size_t j = i + 1; j < closed_.size() && closed_[j].y0 <= a.y1 + gap_; ++j) {
                if (gone[j] || !near(a, closed_[j])) continue;
                const Box& b = closed_[j];
                // `a` grows in place, so every later box is tested against the merged extent.
                a = {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
                gone[j] = true;
                merged = true;
            }
        }
        std::size_t kept = 0;
        for (std::size_t i = 0; i < closed_.size(); ++i)
            if (!gone[i]) closed_[kept++] = closed_[i];
        closed_.resize(kept);
    }
    std::vector<PixelRect> rects;
    // Boxes become x, y, width, height, with width and height taken from the half-open ends.
    for (const Box& b : closed_) rects.push_back({b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0});
    std::sort(rects.begin(), rects.end(),
              [](const PixelRect& a, const PixelRect& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    closed_.clear();
    return rects;
}

}  // namespace kw52
