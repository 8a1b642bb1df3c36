#include "compare/diff_picture.h"

#include "compare/image_rows.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kw52 {

namespace {

constexpr int kStrip = 12;           // the width of the edge strips
constexpr int kRemovedMarkRows = 6;  // the blue strip's height at a removed place

// The picture has a palette (a byte a pixel: a third of the data to
// compress): 64 faded greys, the same tinted green for inserted rows, and
// the three marking colours.
constexpr int kGreys = 64;
constexpr unsigned char kTintedGreys = kGreys;
constexpr unsigned char kChangedIndex = 2 * kGreys, kInsertedIndex = kChangedIndex + 1,
                        kRemovedIndex = kChangedIndex + 2;
constexpr int kPaletteSize = kRemovedIndex + 1;

unsigned char Fade(unsigned char c) { return static_cast<unsigned char>(255 - (255 - c) * 3 / 10); }

}  // namespace

// The PNG written here, without libpng: a palette picture whose rows are
// filtered "up" and compressed with ISA-L's deflate at its fastest level,
// several times faster than zlib's (the diff picture of a tall page is
// tens of millions of pixels, written while the pictures are compared).
struct DiffPicture::Writer {
    std::FILE* file = nullptr;
    isal_zstream stream{};
    std::vector<uint8_t> levelBuffer, input, output, prior;
    bool failed = false;

    ~Writer() {
        if (file) std::fclose(file);
    }

    bool chunk(const char* type, const uint8_t* data, std::size_t size) {
        uint8_t head[8] = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
        std::memcpy(head + 4, type, 4);
        uint32_t crc = crc32_gzip_refl(0, head + 4, 4);
        if (size > 0) crc = crc32_gzip_refl(crc, data, size);
        const uint8_t tail[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
        if (std::fwrite(head, 1, 8, file) != 8 || (size > 0 && std::fwrite(data, 1, size, file) != size) ||
            std::fwrite(tail, 1, 4, file) != 4)
            failed = true;
        return !failed;
    }

    // Compresses what `input` holds (all of it, and the stream's end when
    // `last`), each full output buffer written as an IDAT chunk.
    bool deflate(bool last) {
        stream.next_in = input.data();
        stream.avail_in = uint32_t(input.size());
        stream.end_of_stream = last ? 1 : 0;
        for (;;) {
            stream.next_out = output.data();
            stream.avail_out = uint32_t(output.size());
            if (isal_deflate(&stream) != COMP_OK) return failed = true, false;
            const std::size_t produced = output.size() - stream.avail_out;
            if (produced > 0 && !chunk("IDAT", output.data(), produced)) return false;
            const bool done = last ? stream.internal_state.state == ZSTATE_END : stream.avail_in == 0;
            if (done && stream.avail_out > 0) break;
        }
        input.clear();
        return true;
    }
};

DiffPicture::DiffPicture(std::string path) : path_(std::move(path)) {}

DiffPicture::~DiffPicture() {
    writer_.reset();
    if (!temporary_.empty()) unlink(temporary_.c_str());
}

bool DiffPicture::begin(int width, int height, std::vector<int> removedAt) {
    width_ = width;
    height_ = height;
    removedAt_ = std::move(removedAt);
    std::sort(removedAt_.begin(), removedAt_.end());
    if (width <= 0 || height <= 0) {
        error_ = "the new picture is empty";
        return false;
    }
    // A temporary file beside the target, renamed over it when complete.
    std::string name = path_ + ".XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error_ = "cannot write " + path_ + ": " + std::strerror(errno);
        return false;
    }
    temporary_ = name;
    fchmod(fd, 0644);
    writer_ = std::make_unique<Writer>();
    writer_->file = fdopen(fd, "wb");
    if (!writer_->file) {
        close(fd);
        error_ = "cannot write " + path_ + ": " + std::strerror(errno);
        return false;
    }
    uint8_t palette[kPaletteSize * 3];
    const auto put = [&](int index, uint8_t r, uint8_t g, uint8_t b) {
        palette[index * 3] = r, palette[index * 3 + 1] = g, palette[index * 3 + 2] = b;
    };
    for (int i = 0; i < kGreys; ++i) {
        const unsigned char grey = Fade(static_cast<unsigned char>(i * 4 + 2));
        put(i, grey, grey, grey);
        put(kTintedGreys + i, uint8_t(grey * 3 / 4), grey, uint8_t(grey * 3 / 4));
    }
    const auto rgb = [&](int index, uint32_t argb) {
        put(index, uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb));
    };
    rgb(kChangedIndex, kDiffChanged);
    rgb(kInsertedIndex, kDiffInserted);
    rgb(kRemovedIndex, kDiffRemoved);
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const uint8_t ihdr[13] = {uint8_t(width >> 24),
                              uint8_t(width >> 16),
                              uint8_t(width >> 8),
                              uint8_t(width),
                              uint8_t(height >> 24),
                              uint8_t(height >> 16),
                              uint8_t(height >> 8),
                              uint8_t(height),
                              8,
                              3,
                              0,
                              0,
                              0};  // 8-bit palette indices, not interlaced
    if (std::fwrite(kSignature, 1, 8, writer_->file) != 8 || !writer_->chunk("IHDR", ihdr, sizeof ihdr) ||
        !writer_->chunk("PLTE", palette, sizeof palette)) {
        error_ = "cannot write " + path_ + ": " + std::strerror(errno);
        return false;
    }
    Writer& w = *writer_;
    isal_deflate_init(&w.stream);
    w.stream.level = 1;
    w.levelBuffer.resize(ISAL_DEF_LVL1_DEFAULT);
    w.stream.level_buf = w.levelBuffer.data();
    w.stream.level_buf_size = uint32_t(w.levelBuffer.size());
    w.stream.gzip_flag = IGZIP_ZLIB;
    w.input.reserve(std::max<std::size_t>(256 * 1024, std::size_t(width) + 1));
    w.output.resize(256 * 1024);
    w.prior.assign(std::size_t(width), 0);
    line_.assign(std::size_t(width), 0);
    return true;
}

void DiffPicture::Compose(const uint32_t* row, const uint8_t* changed, bool inserted, uint8_t* p, int width) {
    // A pixel's brightness (0..255, by the usual weights) picks its grey;
    // inserted rows take the green-tinted greys.
    const unsigned char base = inserted ? kTintedGreys : 0;
    for (int x = 0; x < width; ++x) {
        const uint32_t c = row[x];
        const uint32_t luma = (((c >> 16) & 0xFF) * 77 + ((c >> 8) & 0xFF) * 150 + (c & 0xFF) * 29) >> 8;
        p[x] = static_cast<unsigned char>(base + (luma >> 2));
    }
    if (changed)
        for (int x = 0; x < width; ++x)
            if (changed[x]) p[x] = kChangedIndex;
    if (inserted) std::fill_n(p, std::min(kStrip, width), kInsertedIndex);
}

void DiffPicture::ComposeRaw(const uint8_t* raw, int bytesPerPixel, const uint8_t* changed, bool inserted, uint8_t* p,
                             int width) {
    const unsigned char base = inserted ? kTintedGreys : 0;
    const auto compose = [&](auto bpp) {
        const uint8_t* q = raw;
        for (int x = 0; x < width; ++x, q += bpp.value) {
            const uint32_t luma = (uint32_t(q[0]) * 77 + uint32_t(q[1]) * 150 + uint32_t(q[2]) * 29) >> 8;
            p[x] = static_cast<unsigned char>(base + (luma >> 2));
        }
    };
    if (bytesPerPixel == 3)
        compose(std::integral_constant<int, 3>());
    else
        compose(std::integral_constant<int, 4>());
    if (changed)
        for (int x = 0; x < width; ++x)
            if (changed[x]) p[x] = kChangedIndex;
    if (inserted) std::fill_n(p, std::min(kStrip, width), kInsertedIndex);
}

bool DiffPicture::putRaw(const uint8_t* raw, int bytesPerPixel, const uint8_t* changed, bool inserted) {
    if (!writer_ || y_ >= height_) return false;
    ComposeRaw(raw, bytesPerPixel, changed, inserted, line_.data(), width_);
    return putIndices(line_.data());
}

bool DiffPicture::put(const uint32_t* row, const uint8_t* changed, bool inserted) {
    if (!writer_ || y_ >= height_) return false;
    Compose(row, changed, inserted, line_.data(), width_);
    return putIndices(line_.data());
}

bool DiffPicture::putIndices(const uint8_t* indices) {
    if (!writer_ || y_ >= height_) return false;
    unsigned char* p = line_.data();
    if (indices != p) std::copy_n(indices, width_, p);
    // A removed place: a line across above the row, and a strip at the right edge.
    for (const int at : removedAt_) {
        if (y_ == at || (at == height_ && y_ == height_ - 1))
            for (int x = 0; x < width_; x += 2) p[x] = kRemovedIndex;
        if (y_ >= at - kRemovedMarkRows / 2 && y_ < at + kRemovedMarkRows / 2)
            std::fill(p + std::max(0, width_ - kStrip), p + width_, kRemovedIndex);
    }
    // Filtered "up": a row like the one above is all zeros.
    Writer& w = *writer_;
    if (w.input.size() + std::size_t(width_) + 1 > w.input.capacity() && !w.deflate(false)) {
        error_ = "cannot write " + path_ + ": " + std::strerror(errno);
        return false;
    }
    const std::size_t at = w.input.size();
    w.input.resize(at + std::size_t(width_) + 1);
    uint8_t* filtered = w.input.data() + at;
    filtered[0] = 2;
    for (int x = 0; x < width_; ++x) filtered[x + 1] = uint8_t(p[x] - w.prior[std::size_t(x)]);
    std::copy_n(p, width_, w.prior.data());
    ++y_;
    return true;
}

bool DiffPicture::finish() {
    if (!writer_ || y_ != height_) {
        if (error_.empty()) error_ = "the comparison stopped before the last row";
        return false;
    }
    if (!writer_->deflate(true) || !writer_->chunk("IEND", nullptr, 0)) {
        error_ = "cannot write " + path_ + ": " + std::strerror(errno);
        return false;
    }
    std::FILE* file = writer_->file;
    writer_->file = nullptr;
    const bool written = std::fflush(file) == 0;
    const int closed = std::fclose(file);
    writer_.reset();
    if (!written || closed != 0 || std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        error_ = "cannot write " + path_ + ": " + std::strerror(errno);
        return false;
    }
    temporary_.clear();
    return true;
}

}  // namespace kw52
