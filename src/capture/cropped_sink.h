// Passes on only a rectangle of a picture the capture draws whole: the
// rows above and below it are dropped, the rest cut to its columns. The
// capture of one element of a page draws the page and keeps the element.
#pragma once

#include "capture/page_capture.h"

namespace kw52 {

struct PictureRect {
    int x = 0, y = 0, width = 0, height = 0;
};

class CroppedSink final : public PictureSink {
public:
    // `rect` in the whole picture's pixels; cut to the picture when it
    // reaches out of it.
    CroppedSink(PictureSink& inner, PictureRect rect) : inner_(inner), rect_(rect) {}

    bool begin(int width, int height, uint32_t background) override;
    bool put(PictureBand band) override;
    bool restart(int width, int height, uint32_t background) override;

    // The rectangle inside a picture of `width` x `height`; empty when they
    // do not meet.
    static PictureRect Within(PictureRect rect, int width, int height);

private:
    PictureSink& inner_;
    PictureRect rect_;
    PictureRect kept_;
    int row_ = 0;  // rows of the whole picture seen so far
};

}  // namespace kw52
