// A capture encoded as PNG while the user is still choosing where to save
// it. PNG is the Save dialog's first type and most saves keep it, so the
// encoding, the longest part of a save, is mostly over by the time the
// dialog answers; only the copy into place remains.
#pragma once

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "capture/image_file_writer.h"
#include "capture/page_capture.h"
#include "platform/picture.h"

namespace kw52 {

class PngInAdvance {
public:
    // Starts encoding `picture` on a worker thread into an unnamed file in
    // the system's temporary folder (it never has a name: nothing is left
    // behind whatever ends the process). `picture` must stay alive and
    // unchanged while this object lives.
    explicit PngInAdvance(const Picture& picture);
    // The same for a picture still being filled from the top down: the
    // encoder takes a row only once RowsFilled() has said it is final.
    struct WhileFilling {};
    PngInAdvance(const Picture& picture, WhileFilling);
    // Stops an encoding under way (the user chose another type, or
    // cancelled) and waits for the worker.
    ~PngInAdvance();
    PngInAdvance(const PngInAdvance&) = delete;
    PngInAdvance& operator=(const PngInAdvance&) = delete;

    // Rows 0 to `rows` - 1 of the picture are final (a picture encoded
    // while filling; the count only grows).
    void RowsFilled(int rows);

    // Waits for the encoding, then writes the PNG file to `path` with
    // WriteImageFile's guarantees; when encoding in advance failed (no room
    // in the temporary folder, say), encodes the picture again straight to
    // `path`. The picture must be whole by then. For a worker thread: it
    // blocks. Call it once.
    Status WriteTo(const std::string& path);

private:
    void Start();
    void Encode();
    // Blocks until row `y` is final; false once asked to stop.
    bool AwaitRow(int y);

    const Picture& picture_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> filled_;
    std::mutex mutex_;
    std::condition_variable filledChanged_;
    std::promise<bool> encoded_;  // true when fd_ holds the whole PNG
    std::thread worker_;
};

// A capture's rows gathered into one picture and, as they come, encoded as
// PNG: by the time the capture is done, so is most of its PNG.
class PictureWithPngSink final : public PictureSink {
public:
    bool begin(int width, int height, uint32_t background) override;
    bool put(PictureBand band) override;
    bool restart(int width, int height, uint32_t background) override;

    // After the capture: the picture, and its PNG encoding (still running
    // maybe), which must not outlive the picture. Call TakePng() once.
    std::shared_ptr<Picture> picture() const { return whole_.picture; }
    std::unique_ptr<PngInAdvance> TakePng();

private:
    WholePictureSink whole_;
    std::unique_ptr<PngInAdvance> png_;  // after whole_: it ends first
};

}  // namespace kw52
