/*
 * Encodes a picture as PNG on a worker thread into an unnamed temporary file, so a later save only
 * copies the result into place. The encoder reads rows through AwaitedRows, which blocks each row
 * in AwaitRow until RowsFilled has marked it final, or gives up once the destructor sets stop_.
 * WriteTo waits for the worker's result and copies the file, or encodes again straight to the path
 * when the advance encoding failed. PictureWithPngSink fills a whole picture from a capture's
 * bands and reports after each put how many of its rows are final.
 */
#include "capture/png_in_advance.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "capture/picture_rows.h"

namespace kw52 {
namespace {

// The picture's rows, each once it is final, until someone asks to stop;
// then the rows stop coming and the encoder gives up.
class AwaitedRows final : public PictureRows {
public:
    AwaitedRows(const Picture& picture, std::function<bool(int)> await)
        : picture_(picture), await_(std::move(await)) {}
    int width() const override { return picture_.width(); }
    int height() const override { return picture_.height(); }
    const uint32_t* next() override {
        // A stop ends the rows with nullptr, so the encoder fails instead of waiting forever.
        if (y_ >= picture_.height() || !await_(y_)) return nullptr;
        return picture_.row(y_++);
    }

private:
    const Picture& picture_;
    std::function<bool(int)> await_;
    int y_ = 0;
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

// The whole picture is final at once, so AwaitRow never has to wait.
PngInAdvance::PngInAdvance(const Picture& picture) : picture_(picture), filled_(picture.height()) { Start(); }

PngInAdvance::PngInAdvance(const Picture& picture, WhileFilling) : picture_(picture), filled_(0) { Start(); }

void PngInAdvance::Start() {
    fd_ = UnnamedTemporaryFile();
    if (fd_ < 0) {
        // No worker starts; the false result makes WriteTo encode straight to its path.
        encoded_.set_value(false);
        return;
    }
    worker_ = std::thread([this] { Encode(); });
}

PngInAdvance::~PngInAdvance() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // The flag is set under the mutex so a worker between its check and its wait cannot miss
        // the wakeup.
        stop_ = true;
    }
    filledChanged_.notify_all();
    if (worker_.joinable()) worker_.join();
    if (fd_ >= 0) ::close(fd_);
}

void PngInAdvance::RowsFilled(int rows) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // The count only grows: 500 after 800 leaves 800.
        if (rows <= filled_.load(std::memory_order_relaxed)) return;
        filled_.store(rows, std::memory_order_release);
    }
    filledChanged_.notify_all();
}

bool PngInAdvance::AwaitRow(int y) {
    if (stop_) return false;
    // This acquire load pairs with the release store in RowsFilled, so the row's pixels are
    // visible before the lock-free return.
    if (filled_.load(std::memory_order_acquire) > y) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    filledChanged_.wait(lock, [&] { return stop_ || filled_.load(std::memory_order_acquire) > y; });
    return !stop_;
}

void PngInAdvance::Encode() {
    AwaitedRows rows(picture_, [this](int y) { return AwaitRow(y); });
    encoded_.set_value(EncodeImage(rows, ImageFormat::Png, 100, fd_).ok());
}

Status PngInAdvance::WriteTo(const std::string& path) {
    if (encoded_.get_future().get()) return WriteEncodedImageFile(fd_, path);
    return WriteImageFile(picture_, path, ImageFormat::Png, 100);
}

bool PictureWithPngSink::begin(int width, int height, uint32_t background) {
    // The old encoder must stop and join before whole_.begin replaces the picture it reads.
    png_.reset();  // before its picture goes
    if (!whole_.begin(width, height, background)) return false;
    png_ = std::make_unique<PngInAdvance>(*whole_.picture, PngInAdvance::WhileFilling{});
    return true;
}

bool PictureWithPngSink::restart(int width, int height, uint32_t background) {
    return begin(width, height, background);
}

bool PictureWithPngSink::put(PictureBand band) {
    if (!png_ || !whole_.put(band)) return false;
    // Bands may run past the picture's last row, so the count is clamped: 1200 rows put into a
    // 1000-row picture report 1000.
    png_->RowsFilled(std::min(whole_.rowsPut(), whole_.picture->height()));
    return true;
}

std::unique_ptr<PngInAdvance> PictureWithPngSink::TakePng() {
    // Rows never put keep the background: the encoder is not left waiting.
    if (png_) png_->RowsFilled(whole_.picture->height());
    return std::move(png_);
}

}  // namespace kw52
