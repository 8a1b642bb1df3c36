// BMP with 24- or 32-bit uncompressed pixels (what the program's own BMP
// writer and most others write). A bottom-up file is read row by row from
// its end with pread: the rows are still never all in memory.
#include <cstring>
#include <vector>

#include <unistd.h>

#include "compare/image_rows.h"

namespace kw52 {

namespace {

// BMP stores every field little-endian; the top byte is widened to uint32_t before its shift so it
// stays out of int's sign bit.
uint32_t Get32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Get16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

// Holds only the header's layout and one padded row buffer; each next() fetches a single row from
// the file.
class BmpRows final : public ImageRows {
public:
    BmpRows(std::FILE* file) : file_(file) {}
    ~BmpRows() override { std::fclose(file_); }

    // The 14-byte file header and the 40-byte info header are read in one go, so the offsets below
    // count from the file's start: 10 is the pixel offset, 18 and 22 the size, 28 the bits and 30
    // the compression.
    bool open(std::string& error) {
        unsigned char header[54];
        if (std::fread(header, 1, sizeof header, file_) != sizeof header) {
            error = "the BMP header is cut short";
            return false;
        }
        offset_ = Get32(header + 10);
        const uint32_t infoSize = Get32(header + 14);
        const int32_t width = int32_t(Get32(header + 18));
        const int32_t height = int32_t(Get32(header + 22));
        bits_ = Get16(header + 28);
        const uint32_t compression = Get32(header + 30);
        // BI_RGB, or BI_BITFIELDS with the usual 32-bit masks.
        const bool bitfields = compression == 3 && bits_ == 32 && infoSize >= 52;
        if (bitfields) {
            unsigned char masks[12];
            // With BITFIELDS the three masks follow the 40-byte info header at byte 54; only red
            // 0xFF0000, green 0xFF00 and blue 0xFF are accepted.
            if (std::fread(masks, 1, sizeof masks, file_) != sizeof masks || Get32(masks) != 0xFF0000 ||
                Get32(masks + 4) != 0xFF00 || Get32(masks + 8) != 0xFF) {
                error = "BMP colour masks other than 8-bit BGR are not read";
                return false;
            }
        }
        // This runs after the mask check because a valid BITFIELDS file counts as uncompressed
        // here.
        if (infoSize < 40 || (compression != 0 && !bitfields) || (bits_ != 24 && bits_ != 32)) {
            error = "only uncompressed 24- and 32-bit BMP files are read";
            return false;
        }
        // A negative height marks a top-down file, so both signs are bounded.
        if (width <= 0 || width > kMaxReadWidth || height == 0 || height < -kMaxReadHeight || height > kMaxReadHeight) {
            error = "the BMP file's size is out of range";
            return false;
        }
        width_ = width;
        height_ = height < 0 ? -height : height;
        topDown_ = height < 0;
        // Each file row is padded to a multiple of 4 bytes: a width of 5 at 24 bits is 15 bytes,
        // rounded up to 16.
        rowBytes_ = (std::size_t(width) * (bits_ / 8) + 3) & ~std::size_t(3);
        line_.resize(rowBytes_);
        return true;
    }

    bool next(uint32_t* row) override {
        if (y_ >= height_) {
            error_ = "read past the last row";
            return false;
        }
        // In a bottom-up file the picture's top row is stored last: with a height of 100, y 0
        // reads file row 99.
        const int fileRow = topDown_ ? y_ : height_ - 1 - y_;
        const off_t at = off_t(offset_) + off_t(fileRow) * off_t(rowBytes_);
        // pread takes an absolute offset, so the rows can be read from the file's end without
        // seeking and without touching the stdio position.
        if (pread(fileno(file_), line_.data(), rowBytes_, at) != ssize_t(rowBytes_)) {
            error_ = "the file ends before its last row";
            return false;
        }
        const int step = bits_ / 8;
        const unsigned char* p = line_.data();
        // File bytes are B, G, R, plus a fourth byte at 32 bits that is ignored; every pixel is
        // made opaque.
        for (int x = 0; x < width_; ++x, p += step) row[x] = 0xFF000000u | p[2] << 16 | p[1] << 8 | p[0];
        ++y_;
        return true;
    }

private:
    std::FILE* file_;
    uint32_t offset_ = 0;
    int bits_ = 0;
    bool topDown_ = false;
    std::size_t rowBytes_ = 0;
    std::vector<unsigned char> line_;
    int y_ = 0;
};

}  // namespace

std::unique_ptr<ImageRows> OpenBmpRows(std::FILE* file, std::string& error) {
    auto rows = std::make_unique<BmpRows>(file);
    // On failure the reader is destroyed and its destructor closes `file`, so the file is owned
    // from the call onwards either way.
    if (!rows->open(error)) return nullptr;
    return rows;
}

}  // namespace kw52
