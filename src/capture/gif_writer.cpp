/*
 * Encodes a whole picture as a single-frame GIF. libimagequant reads the picture's rows through a
 * callback to build a palette of at most 256 colours, then remaps every pixel to a palette index
 * with dithering. cgif writes the global palette and the index frame through ImageOutput.
 * Allocation failures become ENOMEM, library errors kErrorEncoder, and a failed output its own
 * errno.
 */
#include "capture/gif_writer.h"

#include <cgif.h>
#include <libimagequant.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace kw52 {

namespace {

// Up to this many pixels the palette is searched at libimagequant's default speed.
constexpr std::size_t kCarefulPixels = 4u << 20;

// libimagequant reads the picture a row at a time through this callback, so
// no RGBA copy of the whole picture is made.
void ReadRow(liq_color rowOut[], int row, int width, void* userInfo) {
    // userInfo is the Picture given to liq_image_create_custom; alpha is always written as 255,
    // whatever the source's top byte holds.
    const auto* picture = static_cast<const Picture*>(userInfo);
    const uint32_t* src = picture->row(row);
    for (int x = 0; x < width; ++x) {
        const uint32_t argb = src[x];
        rowOut[x] = liq_color{Red(argb), Green(argb), Blue(argb), 255};
    }
}

// cgif's write callback: 0 on success, -1 once ImageOutput's write fails, which reports the
// failure to cgif; the errno stays in the output for WriteGif to read.
int WriteChunk(void* context, const uint8_t* data, const size_t size) {
    return static_cast<ImageOutput*>(context)->write(data, size) ? 0 : -1;
}

struct LiqDeleter {
    void operator()(liq_attr* p) const { liq_attr_destroy(p); }
    void operator()(liq_image* p) const { liq_image_destroy(p); }
    void operator()(liq_result* p) const { liq_result_destroy(p); }
};

Error QuantizeError(liq_error error) {
    if (error == LIQ_OUT_OF_MEMORY) return SystemError(ENOMEM);
    return WriterError(kErrorEncoder, "GIF 调色板生成失败 (libimagequant 错误 " + std::to_string(int(error)) + ")");
}

}  // namespace

Status WriteGif(const Picture& picture, ImageOutput& out) {
    const int width = picture.width(), height = picture.height();
    if (width > kGifMaxSide || height > kGifMaxSide)
        return WriterError(kErrorTooLarge, "GIF 图片的宽和高最多 65535 像素");

    std::unique_ptr<liq_attr, LiqDeleter> attr(liq_attr_create());
    if (!attr) return SystemError(ENOMEM);
    liq_set_max_colors(attr.get(), 256);
    // The default speed spends seconds on a tall page (its histogram passes
    // grow with the pixel count); speed 7 keeps the palette search (k-means)
    // and makes a 1280 x 40,000 page several times faster.
    if (std::size_t(width) * height > kCarefulPixels) liq_set_speed(attr.get(), 7);
    std::unique_ptr<liq_image, LiqDeleter> image(
        liq_image_create_custom(attr.get(), ReadRow, const_cast<Picture*>(&picture), width, height, 0));
    if (!image) return SystemError(ENOMEM);
    liq_result* rawResult = nullptr;
    if (liq_error error = liq_image_quantize(image.get(), attr.get(), &rawResult); error != LIQ_OK)
        return QuantizeError(error);
    std::unique_ptr<liq_result, LiqDeleter> result(rawResult);
    // 1.0 is full dithering for the remapping that follows.
    liq_set_dithering_level(result.get(), 1.0f);

    // One byte per pixel, row after row: each row pointer handed to libimagequant points into this
    // one buffer.
    std::vector<uint8_t> indices(std::size_t(width) * height);
    std::vector<unsigned char*> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) rows[y] = indices.data() + std::size_t(y) * width;
    if (liq_error error = liq_write_remapped_image_rows(result.get(), image.get(), rows.data()); error != LIQ_OK)
        return QuantizeError(error);
    // The row pointers and the image with its row callback are no longer needed; releasing them
    // before encoding lowers the peak memory of a tall picture.
    rows = {};
    image.reset();

    const liq_palette* palette = liq_get_palette(result.get());
    // Entries past palette->count stay zero; cgif is told the real count.
    uint8_t colours[256 * 3] = {};
    for (unsigned i = 0; i < palette->count; ++i) {
        colours[3 * i] = palette->entries[i].r;
        colours[3 * i + 1] = palette->entries[i].g;
        colours[3 * i + 2] = palette->entries[i].b;
    }

    CGIF_Config config{};
    config.pGlobalPalette = colours;
    config.numGlobalPaletteEntries = uint16_t(palette->count);
    // The narrowing casts are exact: both sides were checked against kGifMaxSide (65535) above.
    config.width = uint16_t(width);
    config.height = uint16_t(height);
    config.pWriteFn = WriteChunk;
    config.pContext = &out;
    CGIF* gif = cgif_newgif(&config);
    if (!gif) {
        if (out.failed()) return SystemError(out.errorNumber());
        return SystemError(ENOMEM);
    }
    CGIF_FrameConfig frame{};
    frame.pImageData = indices.data();
    // The GIF is closed even when adding the frame failed, so cgif frees it; a failed write is
    // reported first, then the frame's error, then the close's.
    const int added = cgif_addframe(gif, &frame);
    const int closed = cgif_close(gif);
    if (out.failed()) return SystemError(out.errorNumber());
    const int failure = added != CGIF_OK ? added : closed;
    if (failure == CGIF_EALLOC) return SystemError(ENOMEM);
    if (failure != CGIF_OK)
        return WriterError(kErrorEncoder, "GIF 编码失败 (cgif 错误 " + std::to_string(failure) + ")");
    return Done{};
}

}  // namespace kw52
