// Window geometry is written in twips, as the layouts give it, and turned
// into pixels here only: 15 twips per pixel (a 96 dpi display).
#pragma once

namespace kw52 {

constexpr int kTwipsPerPixel = 15;
constexpr int TwipsToPx(int twips) { return twips / kTwipsPerPixel; }
constexpr int PxToTwips(int px) { return px * kTwipsPerPixel; }

}  // namespace kw52
