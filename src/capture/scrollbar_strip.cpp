#include "capture/scrollbar_strip.h"

namespace kw52 {

void PaintScrollbarStrip(Picture& picture, int x, int width) {
    picture.fill(x, 0, width, picture.height(), kScrollbarTrack);
    const int inset = kScrollbarThumbInset;
    picture.fill(x + inset, inset, width - 2 * inset, picture.height() - 2 * inset, kScrollbarThumb);
}

}  // namespace kw52
