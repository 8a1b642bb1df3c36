// The new picture's rows kept in memory from the first reading of a
// comparison, when they are few enough bytes, so the second reading (the
// pixels and the diff picture) takes them from there instead of decoding
// the file again.
#pragma once

#include <cstdint>
#include <memory>

#include "compare/image_rows.h"

namespace kw52 {

// Pictures whose rows take more than this are decoded again instead (on
// a thread of their own, beside the comparison): copying that many bytes
// into fresh memory costs about as much as decoding them.
constexpr std::size_t kMaxKeptBytes = 32u << 20;

// Bytes appended up to a size fixed at first, in memory mapped for the
// purpose with huge pages asked for: tens of megabytes written once, where
// faulting them in 4 KB at a time costs more than the copying.
class KeptBytes {
public:
    KeptBytes() = default;
    ~KeptBytes();
    KeptBytes(const KeptBytes&) = delete;
    KeptBytes& operator=(const KeptBytes&) = delete;

    // Room for `size` bytes; false (and nothing kept) when it cannot be had.
    bool reserve(std::size_t size);
    void append(const void* bytes, std::size_t size);
    const uint8_t* data() const { return data_; }
    std::size_t size() const { return used_; }

private:
    uint8_t* data_ = nullptr;
    std::size_t capacity_ = 0, used_ = 0;
};

struct KeptRows {
    int width = 0, height = 0;
    int bytesPerPixel = 0;  // of the rows as kept: 3 or 4 raw (see ImageRows::rawBytesPerPixel), 0 = 0xAARRGGBB
    KeptBytes bytes;

    // Starts keeping the rows of a picture of this size and layout.
    void begin(int pictureWidth, int pictureHeight, int rawBytesPerPixel) {
        width = pictureWidth;
        height = pictureHeight;
        bytesPerPixel = rawBytesPerPixel;
        bytes.reserve(rowBytes() * std::size_t(height));
    }
    std::size_t rowBytes() const { return std::size_t(width) * std::size_t(bytesPerPixel ? bytesPerPixel : 4); }
    bool complete() const { return height > 0 && bytes.size() == rowBytes() * std::size_t(height); }
};

// Reads kept rows as a picture.
std::unique_ptr<ImageRows> ReadKeptRows(const KeptRows& kept);

}  // namespace kw52
