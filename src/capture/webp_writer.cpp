/*
 * Packs the row stream into one RGB buffer of 3 bytes a pixel, dropping alpha, then encodes it
 * with libwebp and writes the result to `out`. Quality 100 or more selects lossless encoding;
 * anything lower is passed to the lossy encoder as its quality.
 */
#include "capture/webp_writer.h"

#include <cstdint>
#include <vector>

#include <webp/encode.h>

namespace kw52 {

Status WriteWebp(PictureRows& rows, int quality, ImageOutput& out) {
    const int width = rows.width(), height = rows.height();
    // The size is multiplied in size_t so that width * 3 * height is not computed in int.
    std::vector<uint8_t> rgb(std::size_t(width) * 3 * std::size_t(height));
    uint8_t* dst = rgb.data();
    for (int y = 0; y < height; ++y) {
        const uint32_t* src = rows.next();
        // A null row means the stream ran out before `height` rows.
        if (!src) return IncompleteRowsError();
        for (int x = 0; x < width; ++x) {
            *dst++ = Red(src[x]);
            *dst++ = Green(src[x]);
            *dst++ = Blue(src[x]);
        }
    }
    uint8_t* encoded = nullptr;
    // The stride is width * 3 because the buffer is tightly packed with no row padding.
    const std::size_t size = quality >= 100 ? WebPEncodeLosslessRGB(rgb.data(), width, height, width * 3, &encoded)
                                            : WebPEncodeRGB(rgb.data(), width, height, width * 3, quality, &encoded);
    if (size == 0) {
        WebPFree(encoded);
        return WriterError(kErrorEncoder, "WebP 编码失败");
    }
    const bool written = out.write(encoded, size);
    // The encoded buffer is freed before the write result is checked, so it is released on both
    // paths.
    WebPFree(encoded);
    if (!written) return SystemError(out.errorNumber());
    return Done{};
}

}  // namespace kw52
