// WebP through libwebp. The format has no row order to stream (and holds
// 16,383 px a side at most), so the picture is decoded whole, then handed
// out row by row.
#include <bit>
#include <cstring>
#include <vector>

#include <webp/decode.h>

#include "compare/image_rows.h"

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
        pixels_.resize(std::size_t(width) * height);
        const bool little = std::endian::native == std::endian::little;
        const auto decode = little ? WebPDecodeBGRAInto : WebPDecodeARGBInto;
        if (!decode(bytes.data(), bytes.size(), reinterpret_cast<uint8_t*>(pixels_.data()), pixels_.size() * 4,
                    width * 4)) {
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
        std::memcpy(row, &pixels_[std::size_t(y_++) * width_], std::size_t(width_) * 4);
        return true;
    }

private:
    std::vector<uint32_t> pixels_;
    int y_ = 0;
};

}  // namespace

std::unique_ptr<ImageRows> OpenWebpRows(std::FILE* file, std::string& error) {
    auto rows = std::make_unique<WebpRows>();
    if (!rows->open(file, error)) return nullptr;
    return rows;
}

}  // namespace kw52
