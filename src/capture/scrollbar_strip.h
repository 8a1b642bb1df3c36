// Paints the classic vertical scroll bar of a view as tall as the page: the
// engine's snapshots leave the bar out, so a capture that keeps it draws it.
#pragma once

#include <cstddef>

#include "platform/picture.h"

namespace kw52 {

constexpr uint32_t kScrollbarTrack = 0xFFF0F0F0u;
constexpr uint32_t kScrollbarThumb = 0xFFC1C1C1u;
constexpr int kScrollbarThumbInset = 2;

// Draws the bar into columns [x, x + width) over the whole picture height:
// the track with the thumb filling it.
void PaintScrollbarStrip(Picture& picture, int x, int width);
// The same for a band of a taller picture: `band` holds the picture's rows
// from `top` on, of `pictureHeight` rows in all.
void PaintScrollbarStrip(Picture& band, int x, int width, int top, int pictureHeight);
// The same on `count` rows of ARGB32 pixels, `stride` bytes apart, at least
// x + width pixels wide.
void PaintScrollbarStrip(unsigned char* rows, std::size_t stride, int count, int x, int width, int top,
                         int pictureHeight);

}  // namespace kw52
