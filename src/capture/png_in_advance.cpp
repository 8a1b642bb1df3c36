#include "capture/png_in_advance.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cstdlib>

#include "capture/picture_rows.h"

namespace kw52 {
namespace {

// The picture's rows until someone asks to stop; then the rows stop coming
// and the encoder gives up.
class StoppableRows final : public PictureRows {
public:
    StoppableRows(const Picture& picture, const std::atomic<bool>& stop) : rows_(picture), stop_(stop) {}
    int width() const override { return rows_.width(); }
    int height() const override { return rows_.height(); }
    const uint32_t* next() override { return stop_ ? nullptr : rows_.next(); }

private:
    WholePictureRows rows_;
    const std::atomic<bool>& stop_;
};

// A file with no name in the system's temporary folder; -1 when none can be made.
int UnnamedTemporaryFile() {
    const std::string folder = g_get_tmp_dir();
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // File systems without unnamed files: a named one, unlinked at once.
    std::string pattern = folder + "/.kw52-png-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(pattern.c_str());
    return fd;
}

}  // namespace

PngInAdvance::PngInAdvance(const Picture& picture) : picture_(picture) {
    fd_ = UnnamedTemporaryFile();
    if (fd_ < 0) {
        encoded_.set_value(false);
        return;
    }
    worker_ = std::thread([this] { Encode(); });
}

PngInAdvance::~PngInAdvance() {
    stop_ = true;
    if (worker_.joinable()) worker_.join();
    if (fd_ >= 0) ::close(fd_);
}

void PngInAdvance::Encode() {
    StoppableRows rows(picture_, stop_);
    encoded_.set_value(EncodeImage(rows, ImageFormat::Png, 100, fd_).ok());
}

Status PngInAdvance::WriteTo(const std::string& path) {
    if (encoded_.get_future().get()) return WriteEncodedImageFile(fd_, path);
    return WriteImageFile(picture_, path, ImageFormat::Png, 100);
}

}  // namespace kw52
