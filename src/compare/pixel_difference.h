// Whether two pixels differ as the eye sees it: pixelmatch's perceptual
// colour distance in YIQ space and its test for anti-aliased edge pixels,
// over a few rows around the pixel instead of a whole picture.
#pragma once

#include <cstdint>

namespace kw52 {

// The default threshold (0 exact .. 1 anything goes), as pixelmatch's.
constexpr double kDefaultThreshold = 0.1;

// The largest squared YIQ distance of two pixels still taken as the same
// at `threshold` (35215 is the distance of black and white).
inline double MaxColorDelta(double threshold) { return 35215.0 * threshold * threshold; }

// The squared YIQ distance of two 0xAARRGGBB pixels (each blended over
// white by its alpha), negative when `a` is brighter; with `lumaOnly` the
// difference of their brightness alone.
double ColorDelta(uint32_t a, uint32_t b, bool lumaOnly = false);

// The rows of one picture around a pixel's row: at(0) is its own row, at(-1)
// the one above, ... nullptr past the picture's top or bottom. Rows are
// `width` pixels.
struct RowsAround {
    const uint32_t* rows[5] = {};
    int width = 0;
    const uint32_t* at(int dy) const { return dy < -2 || dy > 2 ? nullptr : rows[dy + 2]; }
};

// pixelmatch's rule: the pixel at x of `picture`'s middle row lies on an
// anti-aliased edge when few of its neighbours equal it and both its
// darkest and brightest neighbours sit in flat areas, in this picture and
// at the same place in `other`.
bool Antialiased(const RowsAround& picture, const RowsAround& other, int x);

}  // namespace kw52
