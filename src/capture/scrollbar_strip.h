// Paints the classic vertical scroll bar of a view as tall as the page: the
// engine's snapshots leave the bar out, so a capture that keeps it draws it.
#pragma once

#include "platform/picture.h"

namespace kw52 {

constexpr uint32_t kScrollbarTrack = 0xFFF0F0F0u;
constexpr uint32_t kScrollbarThumb = 0xFFC1C1C1u;
constexpr int kScrollbarThumbInset = 2;

// Draws the bar into columns [x, x + width) over the whole picture height:
// the track with the thumb filling it.
void PaintScrollbarStrip(Picture& picture, int x, int width);

}  // namespace kw52
