// PNG through libpng, one row per next(), for the layouts the stream
// reader (png_stream_rows.cpp) leaves. An interlaced file has no row
// order to stream, so it alone is decoded whole first, into a mapped
// temporary file (spilled_pixels.h).
#include <algorithm>
#include <csetjmp>
#include <vector>

#include <png.h>

#include "compare/image_rows.h"
#include "compare/spilled_pixels.h"

namespace kw52 {

namespace {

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
        png_set_user_limits(png_, kMaxReadWidth, kMaxReadHeight);
        // The checksums cost a sixth of the decoding; a damaged file still
        // fails on its compressed data or its length.
        png_set_crc_action(png_, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#ifdef PNG_IGNORE_ADLER32
        png_set_option(png_, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
        png_read_info(png_, info_);
        width_ = int(png_get_image_width(png_, info_));
        height_ = int(png_get_image_height(png_, info_));
        // Whatever the file holds becomes 8-bit RGB or RGBA, read as it is
        // and turned into 0xAARRGGBB here (libpng's own byte-order and
        // filler steps cost more than the decoding).
        png_set_expand(png_);
        png_set_strip_16(png_);
        png_set_gray_to_rgb(png_);
        passes_ = png_set_interlace_handling(png_);
        png_read_update_info(png_, info_);
        channels_ = png_get_channels(png_, info_);
        if (channels_ != 3 && channels_ != 4) {
            error = "unexpected PNG layout";
            return false;
        }
        raw_.resize(std::size_t(width_) * channels_);
        if (passes_ > 1) {
            const std::size_t rowBytes = std::size_t(width_) * std::size_t(channels_);
            if (!whole_.allocate(rowBytes * std::size_t(height_), error)) return false;
            std::vector<png_bytep> pointers(static_cast<std::size_t>(height_));
            for (int y = 0; y < height_; ++y) pointers[std::size_t(y)] = whole_.data() + std::size_t(y) * rowBytes;
            png_read_image(png_, pointers.data());
        }
        return true;
    }

    int rawBytesPerPixel() const override { return channels_; }

    const uint8_t* nextRaw() override {
        if (y_ >= height_) {
            error_ = "read past the last row";
            return nullptr;
        }
        if (passes_ > 1) {
            const std::size_t rowBytes = std::size_t(width_) * std::size_t(channels_);
            // The row before this one is handed back (this one stays valid
            // until the next call).
            whole_.doneWith(std::size_t(y_) * rowBytes);
            return whole_.data() + std::size_t(y_++) * rowBytes;
        }
        if (setjmp(png_jmpbuf(png_))) return nullptr;
        png_read_row(png_, raw_.data(), nullptr);
        ++y_;
        return raw_.data();
    }

    bool next(uint32_t* row) override {
        const uint8_t* p = nextRaw();
        if (!p) return false;
        RawToArgb(p, channels_, width_, row);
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
    int passes_ = 1, channels_ = 0;
    int y_ = 0;
    std::vector<uint8_t> raw_;
    SpilledPixels whole_;
};

}  // namespace

std::unique_ptr<ImageRows> OpenPngRows(std::FILE* file, std::string& error) {
    if (auto rows = OpenPngStreamRows(file)) return rows;
    auto rows = std::make_unique<PngRows>(file);
    if (!rows->open(error)) return nullptr;
    return rows;
}

}  // namespace kw52
