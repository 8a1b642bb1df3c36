/*
 * Converts raw decoder rows to 0xAARRGGBB, and opens a picture by sniffing its first bytes and
 * handing the open file to the matching format reader.
 */
#include "compare/image_rows.h"

#include <cerrno>
#include <cstring>

namespace kw52 {

void RawToArgb(const uint8_t* p, int bytesPerPixel, int width, uint32_t* row) {
    if (bytesPerPixel == 3) {
        // Three-byte R, G, B pixels get an opaque alpha; four-byte pixels take their alpha from
        // the fourth byte.
        for (int x = 0; x < width; ++x, p += 3) row[x] = 0xFF000000u | p[0] << 16 | p[1] << 8 | p[2];
    } else {
        for (int x = 0; x < width; ++x, p += 4) row[x] = uint32_t(p[3]) << 24 | p[0] << 16 | p[1] << 8 | p[2];
    }
}

std::unique_ptr<ImageRows> OpenImageRows(const std::string& path, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    // The buffer is zeroed and `got` is checked before each signature test, so a file shorter than
    // a signature never matches it.
    unsigned char magic[12] = {};
    const std::size_t got = std::fread(magic, 1, sizeof magic, file);
    // The readers expect the file to be positioned at its start.
    std::rewind(file);
    std::unique_ptr<ImageRows> rows;
    if (got >= 8 && std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0)
        rows = OpenPngRows(file, error);
    else if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF)
        rows = OpenJpegRows(file, error);
    else if (got >= 12 && std::memcmp(magic, "RIFF", 4) == 0 && std::memcmp(magic + 8, "WEBP", 4) == 0)
        rows = OpenWebpRows(file, error);
    else if (got >= 2 && magic[0] == 'B' && magic[1] == 'M')
        rows = OpenBmpRows(file, error);
    else {
        // No reader took the file, so it is closed here; in the other branches the reader owns it.
        std::fclose(file);
        error = path + " is not a PNG, JPEG, WebP or BMP picture";
        return nullptr;
    }
    // A reader's error gets the path in front of it.
    if (!rows) error = path + ": " + error;
    return rows;
}

}  // namespace kw52
