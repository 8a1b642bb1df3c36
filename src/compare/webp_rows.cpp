// WebP through libwebp. The format has no row order to stream (and holds
// 16,383 px a side at most), so the picture is decoded whole, into a mapped
// temporary file (spilled_pixels.h), then handed out row by row.
#include <bit>
#include <cstring>
#include <vector>

#include <webp/decode.h>

#include "compare/image_rows.h"
#include "compare/spilled_pixels.h"

namespace kw52 {

namespace {

class WebpRows final : public ImageRows {
public:
    bool open(std::FILE* file, std::string& error) {
        std::vector<uint8_t> bytes;
        uint8_t buffer[65536];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            bytes.insert(bytes.end(), buffer, buffer + got);
        std::fclose(file);
        int width = 0, height = 0;
        if (!WebPGetInfo(bytes.data(), bytes.size(), &width, &height)) {
            error = "not a readable WebP file";
            return false;
        }
        const std::size_t size = std::size_t(width) * std::size_t(height) * 4;
        if (!pixels_.allocate(size, error)) return false;
        const bool little = std::endian::native == std::endian::little;
        const auto decode = little ? WebPDecodeBGRAInto : WebPDecodeARGBInto;
        if (!decode(bytes.data(), bytes.size(), pixels_.data(), size, width * 4)) {
            error = "the WebP file cannot be decoded";
            return false;
        }
        width_ = width;
        height_ = height;
        return true;
    }

    bool next(uint32_t* row) override {
        if (y_ >= height_) {
            error_ = "read past the last row";
            return false;
        }
        const std::size_t rowBytes = std::size_t(width_) * 4;
        std::memcpy(row, pixels_.data() + std::size_t(y_++) * rowBytes, rowBytes);
        pixels_.doneWith(std::size_t(y_) * rowBytes);
        return true;
    }

private:
    SpilledPixels pixels_;
    int y_ = 0;
};

}  // namespace

std::unique_ptr<ImageRows> OpenWebpRows(std::FILE* file, std::string& error) {
    auto rows = std::make_unique<WebpRows>();
    if (!rows->open(file, error)) return nullptr;
    return rows;
}

}  // namespace kw52
