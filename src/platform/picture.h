// An opaque picture in memory: 32-bit pixels in cairo's ARGB32 layout
// (one uint32_t per pixel, 0xAARRGGBB in native byte order), rows top-down
// with no padding. Captures, thumbnails and the image writers all use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/large_page_allocator.h"

namespace kw52 {

class Picture {
public:
    Picture() = default;
    // Allocates width x height pixels filled with `argb`. Throws std::bad_alloc
    // when the system refuses the memory.
    Picture(int width, int height, uint32_t argb = 0xFFFFFFFFu);

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ <= 0 || height_ <= 0; }
    std::size_t stride() const { return static_cast<std::size_t>(width_) * 4; }

    uint32_t* row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * width_; }
    const uint32_t* row(int y) const { return pixels_.data() + static_cast<std::size_t>(y) * width_; }
    uint32_t pixel(int x, int y) const { return row(y)[x]; }
    void setPixel(int x, int y, uint32_t argb) { row(y)[x] = argb; }

    // Fills the rectangle (clipped to the picture) with one colour.
    void fill(int x, int y, int w, int h, uint32_t argb);
    // Copies `rows` rows of `src` (an ARGB32 buffer with `srcStride` bytes per
    // row, at least `width()` pixels wide or clipped to it) to rows dstY...
    void copyRows(int dstY, const unsigned char* src, std::size_t srcStride, int srcWidth, int rows);

    uint32_t* data() { return pixels_.data(); }
    const uint32_t* data() const { return pixels_.data(); }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint32_t, LargePageAllocator<uint32_t>> pixels_;
};

// Channel helpers for 0xAARRGGBB values.
constexpr uint8_t Red(uint32_t argb) { return (argb >> 16) & 0xFF; }
constexpr uint8_t Green(uint32_t argb) { return (argb >> 8) & 0xFF; }
constexpr uint8_t Blue(uint32_t argb) { return argb & 0xFF; }
constexpr uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) {
    return 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

}  // namespace kw52

namespace kw52 {

// A copy of `source` resized to width x height, each pixel the average of
// the source pixels it covers (nearest pixel when enlarging).
Picture ScalePicture(const Picture& source, int width, int height);

}  // namespace kw52
