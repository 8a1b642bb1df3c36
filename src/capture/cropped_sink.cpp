/*
 * Narrows a whole picture's sink calls to one rectangle. begin and restart clip the rectangle to
 * the picture and reset the row count, failing without calling the inner sink when nothing is
 * left. Each band's rows are counted against the kept rows, so only the overlap, shifted to the
 * kept columns, reaches the inner sink.
 */
#include "capture/cropped_sink.h"

#include <algorithm>

namespace kw52 {

PictureRect CroppedSink::Within(PictureRect rect, int width, int height) {
    const int left = std::clamp(rect.x, 0, width), top = std::clamp(rect.y, 0, height);
    // Right and bottom never fall below left and top, so sizes stay non-negative; e.g. x 90, width
    // 20 in a 100-wide picture keeps 90..100, width 10.
    const int right = std::clamp(rect.x + rect.width, left, width);
    const int bottom = std::clamp(rect.y + rect.height, top, height);
    return PictureRect{left, top, right - left, bottom - top};
}

bool CroppedSink::begin(int width, int height, uint32_t background) {
    kept_ = Within(rect_, width, height);
    row_ = 0;
    return kept_.width > 0 && kept_.height > 0 && inner_.begin(kept_.width, kept_.height, background);
}

bool CroppedSink::restart(int width, int height, uint32_t background) {
    kept_ = Within(rect_, width, height);
    row_ = 0;
    return kept_.width > 0 && kept_.height > 0 && inner_.restart(kept_.width, kept_.height, background);
}

bool CroppedSink::put(PictureBand band) {
    // first and last are the band's rows inside the kept rows, in whole-picture numbering; row_
    // advances even for a band that is wholly dropped.
    const int first = std::max(row_, kept_.y), last = std::min(row_ + band.rows, kept_.y + kept_.height);
    const int from = row_;
    row_ += band.rows;
    if (first >= last) return true;
    PictureBand part = band;
    part.data = band.data + std::size_t(first - from) * band.stride + std::size_t(kept_.x) * 4;
    part.width = kept_.width;
    part.rows = last - first;
    return inner_.put(part);
}

}  // namespace kw52
