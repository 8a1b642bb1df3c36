// PNG files of the layout captured pages have (8-bit RGB or RGBA, not
// interlaced, no transparent colour key) read without libpng: the chunks
// are walked here, the compressed rows inflated a block at a time with
// ISA-L's inflate (several times faster than zlib's, which libpng calls a
// row at a time) and unfiltered here. A comparison spends most of its time
// decoding; other layouts go to libpng (png_rows.cpp).
#include <algorithm>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include "compare/image_rows.h"

namespace kw52 {

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The rows inflated at once: enough that a call to inflate does real
// work, few enough that they stay in the cache until they are unfiltered.
constexpr std::size_t kBlockBytes = 256 * 1024;
constexpr std::size_t kInputBytes = 256 * 1024;

uint32_t BigEndian(const unsigned char* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

#ifdef __SSE2__
// Paeth's predictor a pixel at a time in 16-bit lanes (as libpng's SSE2
// code does): the bytes of a pixel are worked on at once, and only the
// pixel to the left is waited for.
template <int Bpp>
__m128i LoadPixel(const uint8_t* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, Bpp);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(v)), _mm_setzero_si128());
}

inline __m128i Abs16(__m128i x) {
    const __m128i negative = _mm_cmplt_epi16(x, _mm_setzero_si128());
    return _mm_add_epi16(_mm_xor_si128(x, negative), _mm_srli_epi16(negative, 15));
}

inline __m128i Choose(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

template <int Bpp>
void UnfilterPaeth(uint8_t* row, const uint8_t* prior, std::size_t bytes) {
    __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
    for (std::size_t i = 0; i < bytes; i += Bpp) {
        const __m128i b = LoadPixel<Bpp>(prior + i), x = LoadPixel<Bpp>(row + i);
        __m128i pa = _mm_sub_epi16(b, c), pb = _mm_sub_epi16(a, c);
        __m128i pc = _mm_add_epi16(pa, pb);
        pa = Abs16(pa);
        pb = Abs16(pb);
        pc = Abs16(pc);
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        const __m128i predicted = Choose(_mm_cmpeq_epi16(smallest, pa), a, Choose(_mm_cmpeq_epi16(smallest, pb), b, c));
        a = _mm_and_si128(_mm_add_epi16(x, predicted), _mm_set1_epi16(0xFF));
        const uint32_t out = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(a, a)));
        std::memcpy(row + i, &out, Bpp);
        c = b;
    }
}
#endif

// Undoes a row's filter (PNG's five), `prior` being the row above
// unfiltered (zeros above the first). Bpp is 3 or 4.
template <int Bpp>
bool Unfilter(int filter, uint8_t* row, const uint8_t* prior, std::size_t bytes) {
    switch (filter) {
        case 0: return true;
        case 1:
            for (std::size_t i = Bpp; i < bytes; ++i) row[i] = uint8_t(row[i] + row[i - Bpp]);
            return true;
        case 2: {
            // Most rows of a page are filtered so; sixteen bytes at a time.
            typedef uint8_t Bytes16 __attribute__((vector_size(16)));
            std::size_t i = 0;
            for (; i + 16 <= bytes; i += 16) {
                Bytes16 r, p;
                std::memcpy(&r, row + i, 16);
                std::memcpy(&p, prior + i, 16);
                r += p;
                std::memcpy(row + i, &r, 16);
            }
            for (; i < bytes; ++i) row[i] = uint8_t(row[i] + prior[i]);
            return true;
        }
        case 3:
            for (std::size_t i = 0; i < Bpp; ++i) row[i] = uint8_t(row[i] + (prior[i] >> 1));
            for (std::size_t i = Bpp; i < bytes; ++i) row[i] = uint8_t(row[i] + ((row[i - Bpp] + prior[i]) >> 1));
            return true;
        case 4:
            for (std::size_t i = 0; i < Bpp; ++i) row[i] = uint8_t(row[i] + prior[i]);
            for (std::size_t i = Bpp; i < bytes; i += Bpp) {
                for (int k = 0; k < Bpp; ++k) {
                    const int a = row[i + k - Bpp], b = prior[i + k], c = prior[i + k - Bpp];
                    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                    const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    row[i + k] = uint8_t(row[i + k] + predicted);
                }
            }
            return true;
        default: return false;
    }
}

class PngStreamRows final : public ImageRows {
public:
    explicit PngStreamRows(std::FILE* file) : file_(file) {}
    ~PngStreamRows() override {
        if (file_) std::fclose(file_);
    }

    // Hands the file back (rewound) when the picture is not of the layout
    // read here, or its chunks before the rows look wrong: libpng then
    // reads it, and says what is wrong.
    std::FILE* release() {
        std::FILE* file = file_;
        file_ = nullptr;
        std::rewind(file);
        return file;
    }

    // Reads the chunks up to the first of the compressed rows.
    bool open() {
        unsigned char head[8 + 8 + 13];
        if (std::fread(head, 1, sizeof head, file_) != sizeof head || std::memcmp(head, kSignature, 8) != 0 ||
            BigEndian(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0)
            return false;
        const unsigned char* ihdr = head + 16;
        const uint32_t width = BigEndian(ihdr), height = BigEndian(ihdr + 4);
        const int depth = ihdr[8], colourType = ihdr[9];
        if (width == 0 || width > uint32_t(kMaxReadWidth) || height == 0 || height > uint32_t(kMaxReadHeight) ||
            depth != 8 || (colourType != 2 && colourType != 6) || ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] != 0)
            return false;
        width_ = int(width);
        height_ = int(height);
        bytesPerPixel_ = colourType == 2 ? 3 : 4;
        if (std::fseek(file_, 4, SEEK_CUR) != 0) return false;  // IHDR's CRC
        // Ancillary chunks say nothing a comparison uses; a colour key
        // (tRNS) would make pixels transparent, which libpng does.
        for (;;) {
            unsigned char chunk[8];
            if (std::fread(chunk, 1, 8, file_) != 8) return false;
            const uint32_t length = BigEndian(chunk);
            if (length > 0x7FFFFFFFu) return false;
            if (std::memcmp(chunk + 4, "IDAT", 4) == 0) {
                chunkLeft_ = length;
                crc_ = crc32_gzip_refl(0, chunk + 4, 4);
                break;
            }
            if (std::memcmp(chunk + 4, "tRNS", 4) == 0 || std::memcmp(chunk + 4, "IEND", 4) == 0) return false;
            if (std::fseek(file_, long(length) + 4, SEEK_CUR) != 0) return false;
        }
        stride_ = std::size_t(width_) * std::size_t(bytesPerPixel_) + 1;
        blockRows_ = int(std::clamp<std::size_t>(kBlockBytes / stride_, 1, 64));
        block_.assign(stride_ * std::size_t(blockRows_ + 1), 0);
        input_.resize(kInputBytes);
        isal_inflate_init(&inflate_);
        inflate_.crc_flag = ISAL_DEFLATE;  // the zlib header is read here; its checksum is not needed
        return true;
    }

    int rawBytesPerPixel() const override { return bytesPerPixel_; }

    const uint8_t* nextRaw() override {
        if (y_ >= height_) {
            error_ = "read past the last row";
            return nullptr;
        }
        if (inBlock_ == blockRows_ || y_ == 0) {
            // The last row of the block is the prior row of the next.
            if (y_ > 0) std::memcpy(block_.data(), block_.data() + stride_ * std::size_t(blockRows_), stride_);
            const int rows = std::min(blockRows_, height_ - y_);
            if (!inflate(block_.data() + stride_, stride_ * std::size_t(rows))) return nullptr;
            inBlock_ = 0;
        }
        uint8_t* row = block_.data() + stride_ * std::size_t(inBlock_ + 1);
        const uint8_t* prior = row - stride_;
        const bool ok = bytesPerPixel_ == 3 ? Unfilter<3>(row[0], row + 1, prior + 1, stride_ - 1)
                                            : Unfilter<4>(row[0], row + 1, prior + 1, stride_ - 1);
        if (!ok) {
            error_ = "bad adaptive filter value";
            return nullptr;
        }
        ++inBlock_;
        // The last row: the chunk it came from is checked to its end.
        if (++y_ == height_ && !finishChunk()) return nullptr;
        return row + 1;
    }

    bool next(uint32_t* row) override {
        const uint8_t* p = nextRaw();
        if (!p) return false;
        RawToArgb(p, bytesPerPixel_, width_, row);
        return true;
    }

private:
    // Inflates exactly `bytes` bytes of rows into `out`.
    bool inflate(uint8_t* out, std::size_t bytes) {
        inflate_.next_out = out;
        inflate_.avail_out = uint32_t(bytes);
        while (inflate_.avail_out > 0) {
            // The zlib header: deflate, no preset dictionary.
            if (headerLeft_ > 0) {
                if (inflate_.avail_in == 0 && !readInput()) return false;
                header_[2 - headerLeft_--] = *inflate_.next_in++;
                --inflate_.avail_in;
                if (headerLeft_ == 0 && ((header_[0] & 0x0F) != 8 || (header_[0] >> 4) > 7 || (header_[1] & 0x20) ||
                                         (header_[0] << 8 | header_[1]) % 31 != 0)) {
                    error_ = "invalid compressed data header";
                    return false;
                }
                continue;
            }
            // Inflate may hold rows it has not handed out yet: it is asked
            // before more input is read.
            const uint32_t out = inflate_.avail_out, in = inflate_.avail_in;
            if (isal_inflate(&inflate_) < 0) {
                error_ = "damaged compressed data";
                return false;
            }
            if (inflate_.avail_out < out || inflate_.avail_in < in) continue;
            if (inflate_.block_state == ISAL_BLOCK_FINISH) {
                error_ = "Not enough image data";
                return false;
            }
            if (inflate_.avail_in > 0) {
                error_ = "damaged compressed data";
                return false;
            }
            if (!readInput()) return false;
        }
        return true;
    }

    // The next piece of the compressed rows, from this IDAT chunk or the
    // next (whose header is read here, the finished one's CRC checked).
    bool readInput() {
        while (chunkLeft_ == 0) {
            if (!checkCrc()) return false;
            unsigned char chunk[8];
            if (std::fread(chunk, 1, 8, file_) != 8 || std::memcmp(chunk + 4, "IDAT", 4) != 0) {
                error_ = "Not enough image data";
                return false;
            }
            chunkLeft_ = BigEndian(chunk);
            if (chunkLeft_ > 0x7FFFFFFFu) {
                error_ = "PNG unsigned integer out of range";
                return false;
            }
            crc_ = crc32_gzip_refl(0, chunk + 4, 4);
        }
        const std::size_t want = std::min<std::size_t>(chunkLeft_, input_.size());
        const std::size_t got = std::fread(input_.data(), 1, want, file_);
        if (got == 0) {
            error_ = "file ends early";
            return false;
        }
        crc_ = crc32_gzip_refl(crc_, input_.data(), got);
        chunkLeft_ -= uint32_t(got);
        inflate_.next_in = input_.data();
        inflate_.avail_in = uint32_t(got);
        return true;
    }

    bool checkCrc() {
        unsigned char stored[4];
        if (std::fread(stored, 1, 4, file_) != 4) {
            error_ = "file ends early";
            return false;
        }
        if (BigEndian(stored) != crc_) {
            error_ = "IDAT: CRC error";
            return false;
        }
        return true;
    }

    // Reads what is left of the current chunk, for its CRC.
    bool finishChunk() {
        while (chunkLeft_ > 0) {
            const std::size_t got =
                std::fread(input_.data(), 1, std::min<std::size_t>(chunkLeft_, input_.size()), file_);
            if (got == 0) {
                error_ = "file ends early";
                return false;
            }
            crc_ = crc32_gzip_refl(crc_, input_.data(), got);
            chunkLeft_ -= uint32_t(got);
        }
        return checkCrc();
    }

    std::FILE* file_;
    int bytesPerPixel_ = 0;
    std::size_t stride_ = 0;  // a row's bytes with its filter byte
    int blockRows_ = 0, inBlock_ = 0, y_ = 0;
    std::vector<uint8_t> block_;  // the prior row, then blockRows_ rows
    std::vector<uint8_t> input_;
    inflate_state inflate_{};
    unsigned char header_[2] = {};
    int headerLeft_ = 2;
    uint32_t chunkLeft_ = 0, crc_ = 0;
};

}  // namespace

std::unique_ptr<ImageRows> OpenPngStreamRows(std::FILE*& file) {
    auto rows = std::make_unique<PngStreamRows>(file);
    if (rows->open()) return rows;
    file = rows->release();
    return nullptr;
}

}  // namespace kw52
