// Two pictures compared after their rows are aligned: bands of rows
// inserted or removed are reported as such, and only rows that stand in
// each other's place are compared pixel by pixel. Both pictures are read
// twice, row by row (hashes first, then the pixels of the rows that
// differ): memory grows with the number of rows, not of pixels.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "compare/changed_regions.h"
#include "compare/pixel_difference.h"

namespace kw52 {

struct CompareOptions {
    double threshold = kDefaultThreshold;  // see MaxColorDelta
    std::vector<PixelRect> ignore;         // regions of the new picture left out
    std::string diffPath;                  // the diff picture (PNG) to write when they differ, "" = none
};

struct RowBand {
    int y = 0, height = 0;
    bool operator==(const RowBand&) const = default;
};

struct Comparison {
    int oldWidth = 0, oldHeight = 0, newWidth = 0, newHeight = 0;
    std::vector<RowBand> inserted;   // y in the new picture
    std::vector<RowBand> removed;    // y in the old picture
    std::vector<int> removedAt;      // for each removed band, the row of the new picture it was above
    std::vector<PixelRect> changed;  // in the new picture
    long long changedPixels = 0;

    bool same() const {
        return oldWidth == newWidth && oldHeight == newHeight && inserted.empty() && removed.empty() && changed.empty();
    }
};

// Compares the pictures in two files (PNG, JPEG, WebP, BMP); nullopt with
// `error` when one cannot be read or the diff picture cannot be written.
std::optional<Comparison> ComparePictureFiles(const std::string& oldPath, const std::string& newPath,
                                              const CompareOptions& options, std::string& error);

// 20000 -> "20,000".
std::string GroupedNumber(long long n);

// "120 px inserted at 2,000; 1 region changed" — what changed, in words
// ("no change" when nothing did).
std::string DescribeComparison(const Comparison& comparison);

}  // namespace kw52
