// Pictures read one row at a time, top to bottom, whatever their format:
// a comparison of two tall pictures holds a few rows of each, never a whole
// picture. Plain C++ over the image libraries; no display needed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace kw52 {

// The largest pictures read: wider ones would make each held row large
// (the readers hold a few dozen), taller ones the row hashes (8 bytes a row).
constexpr int kMaxReadWidth = 100'000;
constexpr int kMaxReadHeight = 10'000'000;

// Pixels are 0xAARRGGBB in native byte order, as everywhere in the program.
class ImageRows {
public:
    virtual ~ImageRows() = default;
    int width() const { return width_; }
    int height() const { return height_; }
    // Reads the next row (width() pixels) into `row`; false when the file
    // is broken or ends early (error() says why).
    virtual bool next(uint32_t* row) = 0;
    const std::string& error() const { return error_; }

    // The rows as the file's decoder gives them, before they are turned into
    // 0xAARRGGBB: bytes a pixel of a fixed layout (3: R, G, B; 4: R, G, B,
    // A), or 0 when the reader has no such rows. Two pictures whose rows
    // have the same layout are matched on these, which is faster.
    virtual int rawBytesPerPixel() const { return 0; }
    // The next row in that layout (valid until the next call); nullptr as
    // next() fails.
    virtual const uint8_t* nextRaw() { return nullptr; }

protected:
    int width_ = 0, height_ = 0;
    std::string error_;
};

// Raw rows (see rawBytesPerPixel) as 0xAARRGGBB.
void RawToArgb(const uint8_t* raw, int bytesPerPixel, int width, uint32_t* row);

// Opens a PNG, JPEG, WebP or BMP file, told apart by its first bytes (not
// its name). nullptr with `error` set when the file cannot be read or is
// none of these.
std::unique_ptr<ImageRows> OpenImageRows(const std::string& path, std::string& error);

// The readers of each format, for OpenImageRows. Each takes the open file
// (positioned at its start) and owns it from then on.
std::unique_ptr<ImageRows> OpenPngRows(std::FILE* file, std::string& error);
std::unique_ptr<ImageRows> OpenJpegRows(std::FILE* file, std::string& error);
std::unique_ptr<ImageRows> OpenWebpRows(std::FILE* file, std::string& error);
std::unique_ptr<ImageRows> OpenBmpRows(std::FILE* file, std::string& error);
// PNG files of the common layout (8-bit RGB or RGBA, not interlaced), read
// without libpng, for OpenPngRows; nullptr with `file` handed back
// (rewound) for any other.
std::unique_ptr<ImageRows> OpenPngStreamRows(std::FILE*& file);

}  // namespace kw52
