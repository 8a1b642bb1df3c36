// Writes a capture to an image file while the capture goes on: an encoder
// on a worker thread reads the rows as the engine's pieces come in, so the
// encoding overlaps the painting and a tall page is never whole in memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "capture/image_file_writer.h"
#include "capture/page_capture.h"
#include "capture/row_stream.h"

namespace kw52 {

class StreamedImageFile final : public PictureSink {
public:
    StreamedImageFile(std::string path, ImageFormat format, int quality);
    ~StreamedImageFile() override;
    StreamedImageFile(const StreamedImageFile&) = delete;
    StreamedImageFile& operator=(const StreamedImageFile&) = delete;

    bool begin(int width, int height, uint32_t background) override;
    bool put(PictureBand band) override;
    bool restart(int width, int height, uint32_t background) override;

    // Ends the file once the capture is over. After a complete capture the
    // file is in place unless this returns the encoder's error; after an
    // incomplete one nothing is written, and the encoder's own failure (the
    // reason the capture stopped, if it did) is returned.
    Status finish(bool complete);

    int width() const { return width_; }
    int height() const { return height_; }

private:
    const std::string path_;
    const ImageFormat format_;
    const int quality_;
    int width_ = 0, height_ = 0;
    std::unique_ptr<RowStream> stream_;
    std::thread encoder_;
    std::atomic<bool> encoded_{false};
    Status written_ = Done{};
};

}  // namespace kw52
