#include "capture/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace kw52 {

namespace {

struct PngContext {
    ImageOutput* out;
    char message[200];
};

void OnError(png_structp png, png_const_charp message) {
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    std::strncpy(context->message, message ? message : "", sizeof context->message - 1);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void OnWrite(png_structp png, png_bytep data, png_size_t size) {
    auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    if (!context->out->write(data, size)) png_error(png, "write failed");
}

void OnFlush(png_structp) {}

}  // namespace

Status WritePng(PictureRows& rows, ImageOutput& out) {
    PngContext context{&out, {}};
    const int width = rows.width(), height = rows.height();
    std::vector<png_byte> row(std::size_t(width) * 3);

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, OnError, OnWarning);
    if (!png) return SystemError(ENOMEM);
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return SystemError(ENOMEM);
    }
    // Nothing below this point is changed between setjmp and a longjmp
    // except through `context` and `out`, which live outside this frame's registers.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        if (out.failed()) return SystemError(out.errorNumber());
        return WriterError(kErrorEncoder, std::string("PNG 编码失败: ") + context.message);
    }

    png_set_write_fn(png, &context, OnWrite, OnFlush);
    // libpng refuses pictures over 1,000,000 rows or columns unless told
    // otherwise; the format itself holds 2^31 - 1.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 3);
    // The "up" filter alone: a screen picture repeats itself from row to row,
    // and trying every filter on every row takes three times as long for
    // files only a few per cent smaller.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_pHYs(png, info, 3780, 3780, PNG_RESOLUTION_METER);  // 96 dpi
    png_write_info(png, info);

    for (int y = 0; y < height; ++y) {
        const uint32_t* src = rows.next();
        if (!src) {
            png_destroy_write_struct(&png, &info);
            return IncompleteRowsError();
        }
        png_byte* dst = row.data();
        for (int x = 0; x < width; ++x) {
            const uint32_t argb = src[x];
            *dst++ = Red(argb);
            *dst++ = Green(argb);
            *dst++ = Blue(argb);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return Done{};
}

}  // namespace kw52
