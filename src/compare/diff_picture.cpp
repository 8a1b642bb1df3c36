#include "compare/diff_picture.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kw52 {

namespace {

constexpr int kStrip = 12;           // the width of the edge strips
constexpr int kRemovedMarkRows = 6;  // the blue strip's height at a removed place

unsigned char Fade(unsigned char c) { return static_cast<unsigned char>(255 - (255 - c) * 3 / 10); }

void PutRgb(unsigned char* p, uint32_t argb) {
    p[0] = (argb >> 16) & 0xFF;
    p[1] = (argb >> 8) & 0xFF;
    p[2] = argb & 0xFF;
}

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
    writer_->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, writer_.get(), Writer::OnError, nullptr);
    if (!writer_->file || !writer_->png || !(writer_->info = png_create_info_struct(writer_->png))) {
        error_ = "out of memory";
        return false;
    }
    if (setjmp(png_jmpbuf(writer_->png))) {
        error_ = "cannot write " + path_ + ": " + writer_->message;
        return false;
    }
    png_init_io(writer_->png, writer_->file);
    png_set_compression_level(writer_->png, 1);
    png_set_filter(writer_->png, 0, PNG_FILTER_UP);
    png_set_IHDR(writer_->png, writer_->info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(writer_->png, writer_->info);
    line_.assign(std::size_t(width) * 3, 0);
    return true;
}

bool DiffPicture::put(const uint32_t* row, const uint8_t* changed, bool inserted) {
    if (!writer_ || y_ >= height_) return false;
    unsigned char* p = line_.data();
    for (int x = 0; x < width_; ++x, p += 3) {
        if (changed && changed[x]) {
            PutRgb(p, kDiffChanged);
            continue;
        }
        const uint32_t c = row[x];
        p[0] = Fade((c >> 16) & 0xFF);
        p[1] = Fade((c >> 8) & 0xFF);
        p[2] = Fade(c & 0xFF);
        if (inserted) {  // a green tint over the faded row
            p[0] = static_cast<unsigned char>(p[0] * 3 / 4);
            p[2] = static_cast<unsigned char>(p[2] * 3 / 4);
        }
    }
    if (inserted)
        for (int x = 0; x < std::min(kStrip, width_); ++x) PutRgb(&line_[std::size_t(x) * 3], kDiffInserted);
    // A removed place: a line across above the row, and a strip at the right edge.
    for (const int at : removedAt_) {
        if (y_ == at || (at == height_ && y_ == height_ - 1)) {
            for (int x = 0; x < width_; x += 2) PutRgb(&line_[std::size_t(x) * 3], kDiffRemoved);
        }
        if (y_ >= at - kRemovedMarkRows / 2 && y_ < at + kRemovedMarkRows / 2)
            for (int x = std::max(0, width_ - kStrip); x < width_; ++x)
                PutRgb(&line_[std::size_t(x) * 3], kDiffRemoved);
    }
    if (setjmp(png_jmpbuf(writer_->png))) {
        error_ = "cannot write " + path_ + ": " + writer_->message;
        return false;
    }
    png_write_row(writer_->png, line_.data());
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
