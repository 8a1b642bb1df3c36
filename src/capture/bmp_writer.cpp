/*
 * Writes a picture as an uncompressed 24-bit BMP. WriteBmp builds the 54-byte header in a local
 * buffer, then pulls each row from PictureRows, turns its packed ARGB pixels into blue, green, red
 * bytes and pads the row to a multiple of four bytes. BmpFits checks beforehand that the whole
 * file fits the 32-bit size fields the header carries.
 */
#include "capture/bmp_writer.h"

#include <cstdint>
#include <vector>

namespace kw52 {

namespace {

constexpr uint32_t kHeaderSize = 14 + 40;  // file header + BITMAPINFOHEADER

// Three bytes a pixel, rounded up to a multiple of four: width 5 gives 15, then (15 + 3) & ~3 =
// 16.
uint64_t RowBytes(int width) { return (uint64_t(width) * 3 + 3) & ~uint64_t(3); }

void Put16(unsigned char*& p, uint16_t v) {
    *p++ = v & 0xFF;
    *p++ = v >> 8;
}

void Put32(unsigned char*& p, uint32_t v) {
    // Least significant byte first, as the format stores every field.
    for (int i = 0; i < 4; ++i) *p++ = (v >> (8 * i)) & 0xFF;
}

}  // namespace

bool BmpFits(int width, int height) {
    // Counted in 64 bits so a huge picture cannot wrap round: width 5, height 2 gives 54 + 16 × 2
    // = 86 bytes.
    return kHeaderSize + RowBytes(width) * uint64_t(height) <= 0xFFFFFFFFull && height < (1 << 30);
}

Status WriteBmp(PictureRows& rows, ImageOutput& out) {
    const int width = rows.width(), height = rows.height();
    const uint64_t rowBytes = RowBytes(width);
    const uint64_t imageBytes = rowBytes * uint64_t(height);

    unsigned char header[kHeaderSize];
    unsigned char* p = header;
    *p++ = 'B';
    *p++ = 'M';
    Put32(p, uint32_t(kHeaderSize + imageBytes));  // file size
    Put32(p, 0);                                   // reserved
    Put32(p, kHeaderSize);                         // offset of the pixels
    Put32(p, 40);                                  // info header size
    Put32(p, uint32_t(width));
    Put32(p, uint32_t(-height));  // negative: the first row is the top row
    Put16(p, 1);                  // planes
    Put16(p, 24);                 // bits per pixel
    Put32(p, 0);                  // BI_RGB
    Put32(p, uint32_t(imageBytes));
    Put32(p, 3780);  // 96 dpi in pixels per metre
    Put32(p, 3780);
    Put32(p, 0);  // colours used
    Put32(p, 0);  // important colours
    if (!out.write(header, sizeof header)) return SystemError(out.errorNumber());

    // Zeroed once; the pixel loop only overwrites the first width × 3 bytes, so the padding stays
    // zero for every row.
    std::vector<unsigned char> row(rowBytes, 0);
    for (int y = 0; y < height; ++y) {
        const uint32_t* src = rows.next();
        // The header and earlier rows are already written when the rows run out early.
        if (!src) return IncompleteRowsError();
        unsigned char* dst = row.data();
        for (int x = 0; x < width; ++x) {
            const uint32_t argb = src[x];
            *dst++ = Blue(argb);
            *dst++ = Green(argb);
            *dst++ = Red(argb);
        }
        if (!out.write(row.data(), row.size())) return SystemError(out.errorNumber());
    }
    return Done{};
}

}  // namespace kw52
