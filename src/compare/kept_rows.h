// The new picture's rows kept in memory from the first reading of a
// comparison, when they are few enough bytes, so the second reading (the
// pixels and the diff picture) takes them from there instead of decoding
// the file again.
#pragma once

#include <cstdint>
#include <vector>

#include "compare/image_rows.h"

namespace kw52 {

// Pictures whose rows take more than this are decoded again instead (on
// a thread of their own, beside the comparison): copying that many bytes
// into fresh memory costs about as much as decoding them.
constexpr std::size_t kMaxKeptBytes = 32u << 20;

struct KeptRows {
    int width = 0, height = 0;
    int bytesPerPixel = 0;  // of the rows as kept: 3 or 4 raw (see ImageRows::rawBytesPerPixel), 0 = 0xAARRGGBB
    std::vector<uint8_t> bytes;

    bool complete() const {
        return height > 0 && bytes.size() == std::size_t(width) * std::size_t(bytesPerPixel ? bytesPerPixel : 4) *
                                                 std::size_t(height);
    }
};

// Reads kept rows as a picture.
std::unique_ptr<ImageRows> ReadKeptRows(const KeptRows& kept);

}  // namespace kw52
