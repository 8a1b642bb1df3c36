// PNG through libpng, one row per next(). An interlaced file has no row
// order to stream, so it alone is decoded whole first.
#include <algorithm>
#include <bit>
#include <csetjmp>
#include <vector>

#include <png.h>

#include "compare/image_rows.h"

namespace kw52 {

namespace {

// Limits a broken or hostile file cannot pass: 1,000,000 px a side.
constexpr png_uint_32 kMaxSide = 1000000;

class PngRows final : public ImageRows {
public:
    PngRows(std::FILE* file) : file_(file) {}
    ~PngRows() override {
        png_destroy_read_struct(&png_, &info_, nullptr);
        std::fclose(file_);
    }

    bool open(std::string& error) {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, OnError, OnWarning);
        if (!png_ || !(info_ = png_create_info_struct(png_))) {
            error = "out of memory";
            return false;
        }
        if (setjmp(png_jmpbuf(png_))) {
            error = error_;
            return false;
        }
        png_init_io(png_, file_);
        png_set_user_limits(png_, kMaxSide, kMaxSide);
        png_read_info(png_, info_);
        width_ = int(png_get_image_width(png_, info_));
        height_ = int(png_get_image_height(png_, info_));
        // Whatever the file holds becomes 8-bit B, G, R, A bytes: one
        // 0xAARRGGBB word a pixel on a little-endian machine.
        png_set_expand(png_);
        png_set_strip_16(png_);
        png_set_gray_to_rgb(png_);
        if constexpr (std::endian::native == std::endian::little) {
            png_set_bgr(png_);
            png_set_filler(png_, 0xFF, PNG_FILLER_AFTER);
        } else {
            png_set_swap_alpha(png_);
            png_set_filler(png_, 0xFF, PNG_FILLER_BEFORE);
        }
        passes_ = png_set_interlace_handling(png_);
        png_read_update_info(png_, info_);
        if (passes_ > 1) {
            whole_.assign(std::size_t(width_) * height_, 0);
            std::vector<png_bytep> pointers(height_);
            for (int y = 0; y < height_; ++y)
                pointers[y] = reinterpret_cast<png_bytep>(&whole_[std::size_t(y) * width_]);
            png_read_image(png_, pointers.data());
        }
        return true;
    }

    bool next(uint32_t* row) override {
        if (y_ >= height_) {
            error_ = "read past the last row";
            return false;
        }
        if (passes_ > 1) {
            std::copy_n(&whole_[std::size_t(y_++) * width_], width_, row);
            return true;
        }
        if (setjmp(png_jmpbuf(png_))) return false;
        png_read_row(png_, reinterpret_cast<png_bytep>(row), nullptr);
        ++y_;
        return true;
    }

private:
    static void OnError(png_structp png, png_const_charp message) {
        auto* self = static_cast<PngRows*>(png_get_error_ptr(png));
        self->error_ = message;
        png_longjmp(png, 1);
    }
    static void OnWarning(png_structp, png_const_charp) {}

    std::FILE* file_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    int passes_ = 1;
    int y_ = 0;
    std::vector<uint32_t> whole_;
};

}  // namespace

std::unique_ptr<ImageRows> OpenPngRows(std::FILE* file, std::string& error) {
    auto rows = std::make_unique<PngRows>(file);
    if (!rows->open(error)) return nullptr;
    return rows;
}

}  // namespace kw52
