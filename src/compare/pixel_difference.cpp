#include "compare/pixel_difference.h"

#include <algorithm>

namespace kw52 {

namespace {

struct Rgb {
    double r, g, b;
};

// Alpha 0 gives 255 in every channel whatever the colour, and alpha 255 keeps the channels. For
// example, a channel of 0 at alpha 128 blends to 255 − 255·128/255 ≈ 127.
Rgb OverWhite(uint32_t argb) {
    const double a = double(argb >> 24) / 255.0;
    const auto blend = [a](uint32_t c) { return 255.0 + (double(c & 0xFF) - 255.0) * a; };
    return {blend(argb >> 16), blend(argb >> 8), blend(argb)};
}

double Y(const Rgb& c) { return c.r * 0.29889531 + c.g * 0.58662247 + c.b * 0.11448223; }
double I(const Rgb& c) { return c.r * 0.59597799 - c.g * 0.27417610 - c.b * 0.32180189; }
double Q(const Rgb& c) { return c.r * 0.21147017 - c.g * 0.52261711 + c.b * 0.31114694; }

// Whether the pixel at (x, dy) has more than two identical neighbours
// (the picture's edge counting as one).
bool HasManySiblings(const RowsAround& picture, int x, int dy) {
    const uint32_t* own = picture.at(dy);
    if (!own) return false;
    const uint32_t pixel = own[x];
    // The picture's edge, or a missing row above or below, starts the count at one, so two equal
    // neighbours then suffice.
    int same = (x == 0 || x == picture.width - 1 || !picture.at(dy - 1) || !picture.at(dy + 1)) ? 1 : 0;
    for (int ny = dy - 1; ny <= dy + 1; ++ny) {
        const uint32_t* row = picture.at(ny);
        if (!row) continue;
        for (int nx = std::max(x - 1, 0); nx <= std::min(x + 1, picture.width - 1); ++nx) {
            if (nx == x && ny == dy) continue;
            if (row[nx] == pixel && ++same > 2) return true;
        }
    }
    return false;
}

}  // namespace

double ColorDelta(uint32_t a, uint32_t b, bool lumaOnly) {
    if (a == b) return 0;
    const Rgb c1 = OverWhite(a), c2 = OverWhite(b);
    const double y1 = Y(c1), y2 = Y(c2), y = y1 - y2;
    if (lumaOnly) return y;
    const double i = I(c1) - I(c2), q = Q(c1) - Q(c2);
    const double delta = 0.5053 * y * y + 0.299 * i * i + 0.1957 * q * q;
    // The sign is negative when a's luma is above b's; RowComparer compares only the magnitude,
    // through fabs, against MaxColorDelta.
    return y1 > y2 ? -delta : delta;
}

bool Antialiased(const RowsAround& picture, const RowsAround& other, int x) {
    const uint32_t pixel = picture.at(0)[x];
    const int width = picture.width;
    int zeroes = (x == 0 || x == width - 1 || !picture.at(-1) || !picture.at(1)) ? 1 : 0;
    double darkest = 0, brightest = 0;
    int darkX = 0, darkY = 0, brightX = 0, brightY = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        const uint32_t* row = picture.at(dy);
        if (!row) continue;
        for (int nx = std::max(x - 1, 0); nx <= std::min(x + 1, width - 1); ++nx) {
            if (nx == x && dy == 0) continue;
            // Here the delta is the pixel's luma minus the neighbour's: negative when the
            // neighbour is brighter.
            const double delta = ColorDelta(pixel, row[nx], true);
            if (delta == 0) {
                if (++zeroes > 2) return false;
            } else if (delta < darkest) {
                darkest = delta;
                darkX = nx;
                darkY = dy;
            } else if (delta > brightest) {
                brightest = delta;
                brightX = nx;
                brightY = dy;
            }
        }
    }
    // Antialiasing needs a neighbour brighter and one darker than the pixel; a side with no such
    // neighbour rules it out.
    if (darkest == 0 || brightest == 0) return false;
    return (HasManySiblings(picture, darkX, darkY) && HasManySiblings(other, darkX, darkY)) ||
           (HasManySiblings(picture, brightX, brightY) && HasManySiblings(other, brightX, brightY));
}

}  // namespace kw52
