#include "capture/streamed_image_file.h"

#include <glib.h>

#include "platform/main_loop.h"

namespace kw52 {

namespace {

// Pixels that may wait between the capture and the encoder (32 MB).
constexpr std::size_t kQueuedPixels = 8u << 20;

}  // namespace

StreamedImageFile::StreamedImageFile(std::string path, ImageFormat format, int quality)
    : path_(std::move(path)), format_(format), quality_(quality) {}

StreamedImageFile::~StreamedImageFile() {
    if (encoder_.joinable()) (void)finish(false);  // nothing is written, and nobody asks why
}

bool StreamedImageFile::begin(int width, int height, uint32_t) {
    width_ = width;
    height_ = height;
    stream_ = std::make_unique<RowStream>(width, height, kQueuedPixels);
    encoded_ = false;
    encoder_ = std::thread([this] {
        written_ = WriteImageFile(*stream_, path_, format_, quality_);
        // Whatever happened, the capture must not wait for a reader that left.
        stream_->abandon();
        encoded_ = true;
        g_main_context_wakeup(nullptr);
    });
    return true;
}

bool StreamedImageFile::put(PictureBand band) { return stream_ && stream_->put(std::move(band)); }

bool StreamedImageFile::restart(int width, int height, uint32_t background) {
    // The encoder of the dropped rows stops without writing the file.
    if (encoder_.joinable()) {
        stream_->fail();
        encoder_.join();
        if (!written_ && written_.error().code != kErrorIncomplete) return false;
        written_ = Done{};
    }
    return begin(width, height, background);
}

Status StreamedImageFile::finish(bool complete) {
    if (!encoder_.joinable()) return Done{};
    if (!complete) stream_->fail();
    // The encoder's last rows may take a while: the main loop turns meanwhile.
    TurnMainLoopUntil([this] { return encoded_.load(); });
    encoder_.join();
    if (!complete && !written_ && written_.error().code == kErrorIncomplete) return Done{};
    return written_;
}

}  // namespace kw52
