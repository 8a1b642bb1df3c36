// A control's place and size in twips (15 twips = 1 pixel).
#pragma once

namespace kw52 {

struct TwipRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int right() const { return left + width; }
    int bottom() const { return top + height; }
    bool operator==(const TwipRect&) const = default;
};

}  // namespace kw52
