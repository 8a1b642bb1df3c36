/*
 * Implements the pixel buffer's constructor, its clipped rectangle fill and its row copy, and a
 * box-filter scaler that averages the source pixels behind each target pixel into an opaque
 * colour.
 */
#include "platform/picture.h"

#include <algorithm>
#include <cstring>

namespace kw52 {

// Negative sizes clamp to 0, which gives an empty picture with no pixels.
Picture::Picture(int width, int height, uint32_t argb)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      pixels_(static_cast<std::size_t>(width_) * height_, argb) {}

void Picture::fill(int x, int y, int w, int h, uint32_t argb) {
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    // Clips to the picture: x=-5 and w=10 on a picture 4 wide fill columns 0 to 3.
    const int x1 = std::min(x + w, width_), y1 = std::min(y + h, height_);
    for (int yy = y0; yy < y1; ++yy) std::fill(row(yy) + x0, row(yy) + x1, argb);
}

void Picture::copyRows(int dstY, const unsigned char* src, std::size_t srcStride, int srcWidth, int rows) {
    const int w = std::min(srcWidth, width_);
    for (int i = 0; i < rows; ++i) {
        const int y = dstY + i;
        // A row outside the picture is skipped but still uses up its source row, so the rows stay
        // aligned.
        if (y < 0 || y >= height_) continue;
        std::memcpy(row(y), src + i * srcStride, static_cast<std::size_t>(w) * 4);
    }
}

}  // namespace kw52

namespace kw52 {

Picture ScalePicture(const Picture& source, int width, int height) {
    // Starts out white and is returned as it is when either side is empty.
    Picture result(width, height, 0xFFFFFFFFu);
    if (source.empty() || result.empty()) return result;
    const int64_t sw = source.width(), sh = source.height();
    std::vector<int> colStart(width + 1);
    // colStart[dx] is the first source column of target column dx: shrinking 10 columns to 4 gives
    // 0, 2, 5, 7, 10.
    for (int dx = 0; dx <= width; ++dx) colStart[dx] = static_cast<int>(dx * sw / width);
    std::vector<uint64_t> sums(static_cast<std::size_t>(width) * 3);
    std::vector<uint64_t> counts(width);
    for (int dy = 0; dy < height; ++dy) {
        int sy0 = static_cast<int>(dy * sh / height), sy1 = static_cast<int>((dy + 1) * sh / height);
        // When enlarging, a span can be empty and is widened to one pixel. For 2 rows scaled to 5,
        // dy=0 gives 0..0, which becomes 0..1.
        sy1 = std::max(sy1, sy0 + 1);
        std::fill(sums.begin(), sums.end(), 0);
        std::fill(counts.begin(), counts.end(), 0);
        for (int sy = sy0; sy < sy1 && sy < sh; ++sy) {
            const uint32_t* row = source.row(sy);
            for (int dx = 0; dx < width; ++dx) {
                const int sx0 = colStart[dx];
                const int sx1 = std::max(colStart[dx + 1], sx0 + 1);
                for (int sx = sx0; sx < sx1 && sx < sw; ++sx) {
                    const uint32_t p = row[sx];
                    sums[dx * 3] += Red(p);
                    sums[dx * 3 + 1] += Green(p);
                    sums[dx * 3 + 2] += Blue(p);
                    ++counts[dx];
                }
            }
        }
        uint32_t* out = result.row(dy);
        for (int dx = 0; dx < width; ++dx) {
            const uint64_t n = std::max<uint64_t>(counts[dx], 1);
            // Rounded to the nearest value, so a sum of 5 over 2 pixels gives 3; alpha is
            // discarded and every output pixel is opaque.
            out[dx] = Rgb(uint8_t((sums[dx * 3] + n / 2) / n), uint8_t((sums[dx * 3 + 1] + n / 2) / n),
                          uint8_t((sums[dx * 3 + 2] + n / 2) / n));
        }
    }
    return result;
}

}  // namespace kw52
