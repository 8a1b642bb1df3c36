#include "platform/picture.h"

#include <algorithm>
#include <cstring>

namespace kw52 {

Picture::Picture(int width, int height, uint32_t argb)
    : width_(std::max(width, 0)), height_(std::max(height, 0)),
      pixels_(static_cast<std::size_t>(width_) * height_, argb) {}

void Picture::fill(int x, int y, int w, int h, uint32_t argb) {
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, width_), y1 = std::min(y + h, height_);
    for (int yy = y0; yy < y1; ++yy) std::fill(row(yy) + x0, row(yy) + x1, argb);
}

void Picture::copyRows(int dstY, const unsigned char* src, std::size_t srcStride, int srcWidth, int rows) {
    const int w = std::min(srcWidth, width_);
    for (int i = 0; i < rows; ++i) {
        const int y = dstY + i;
        if (y < 0 || y >= height_) continue;
        std::memcpy(row(y), src + i * srcStride, static_cast<std::size_t>(w) * 4);
    }
}

}  // namespace kw52
