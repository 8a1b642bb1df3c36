/*
 * Paints a vertical scroll bar into pixel rows. The two Picture overloads clip the columns to the
 * picture and pass its raw rows to the pointer overload. That overload fills the track over every
 * row, then paints the thumb, inset on every side, over the rows of the whole picture that fall
 * inside the band.
 */
#include "capture/scrollbar_strip.h"

#include <algorithm>

namespace kw52 {

namespace {

void FillRows(unsigned char* rows, std::size_t stride, int from, int to, int x, int width, uint32_t argb) {
    for (int y = from; y < to; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(rows + std::size_t(y) * stride);
        std::fill(row + x, row + x + width, argb);
    }
}

}  // namespace

void PaintScrollbarStrip(Picture& picture, int x, int width) {
    PaintScrollbarStrip(picture, x, width, 0, picture.height());
}

void PaintScrollbarStrip(Picture& band, int x, int width, int top, int pictureHeight) {
    const int x0 = std::clamp(x, 0, band.width()), x1 = std::clamp(x + width, 0, band.width());
    if (x1 <= x0) return;
    PaintScrollbarStrip(reinterpret_cast<unsigned char*>(band.data()), band.stride(), band.height(), x0, x1 - x0, top,
                        pictureHeight);
}

void PaintScrollbarStrip(unsigned char* rows, std::size_t stride, int count, int x, int width, int top,
                         int pictureHeight) {
    FillRows(rows, stride, 0, count, x, width, kScrollbarTrack);
    const int inset = kScrollbarThumbInset;
    // The thumb's rows of the whole picture, moved into the band's own rows.
    const int from = std::max(inset, top) - top;
    // With pictureHeight 1000 and a band of 100 rows at top 900: from = 900 - 900 = 0 and to =
    // min(998, 1000) - 900 = 98, so the band's last two rows stay track colour.
    const int to = std::min(pictureHeight - inset, top + count) - top;
    if (to > from && width > 2 * inset) FillRows(rows, stride, from, to, x + inset, width - 2 * inset, kScrollbarThumb);
}

}  // namespace kw52
