#include "compare/diff_picture.h"

#include "compare/image_rows.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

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

struct DiffPicture::Writer {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string message;

    ~Writer() {
        if (png) png_destroy_write_struct(&png, &info);
        if (file) std::fclose(file);
    }
    static void OnError(png_structp png, png_const_charp text) {
        static_cast<Writer*>(png_get_error_ptr(png))->message = text;
        png_longjmp(png, 1);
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
    writer_->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, writer_.get(), Writer::OnError,
                                           [](png_structp, png_const_charp) {});
    if (!writer_->file || !writer_->png || !(writer_->info = png_create_info_struct(writer_->png))) {
        error_ = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(writer_->png))) {
        error_ = "cannot write " + path_ + ": " + writer_->message;
        return false;
    }
    png_init_io(writer_->png, writer_->file);
    // As tall as the pictures read (libpng's own limit is 1,000,000 rows).
    png_set_user_limits(writer_->png, kMaxReadWidth, kMaxReadHeight);
    // Fast settings: the faded picture is mostly flat and compresses well
    // anyway; the time goes to the pictures compared, not to this one.
    png_set_compression_level(writer_->png, 1);
    png_set_compression_strategy(writer_->png, Z_RLE);
    png_set_filter(writer_->png, 0, PNG_FILTER_UP);
    png_set_IHDR(writer_->png, writer_->info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[kPaletteSize];
    for (int i = 0; i < kGreys; ++i) {
        const unsigned char grey = Fade(static_cast<unsigned char>(i * 4 + 2));
        palette[i] = {grey, grey, grey};
        palette[kTintedGreys + i] = {static_cast<png_byte>(grey * 3 / 4), grey, static_cast<png_byte>(grey * 3 / 4)};
    }
    const auto rgb = [](uint32_t argb) { return png_color{png_byte(argb >> 16), png_byte(argb >> 8), png_byte(argb)}; };
    palette[kChangedIndex] = rgb(kDiffChanged);
    palette[kInsertedIndex] = rgb(kDiffInserted);
    palette[kRemovedIndex] = rgb(kDiffRemoved);
    png_set_PLTE(writer_->png, writer_->info, palette, kPaletteSize);
    png_write_info(writer_->png, writer_->info);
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
    if (setjmp(png_jmpbuf(writer_->png))) {
        error_ = "cannot write " + path_ + ": " + writer_->message;
        return false;
    }
    png_write_row(writer_->png, p);
    ++y_;
    return true;
}

bool DiffPicture::finish() {
    if (!writer_ || y_ != height_) {
        if (error_.empty()) error_ = "the comparison stopped before the last row";
        return false;
    }
    if (setjmp(png_jmpbuf(writer_->png))) {
        error_ = "cannot write " + path_ + ": " + writer_->message;
        return false;
    }
    png_write_end(writer_->png, writer_->info);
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
