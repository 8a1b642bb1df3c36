// A capture encoded as PNG while the user is still choosing where to save
// it. PNG is the Save dialog's first type and most saves keep it, so the
// encoding, the longest part of a save, is mostly over by the time the
// dialog answers; only the copy into place remains.
#pragma once

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "capture/image_file_writer.h"
#include "platform/picture.h"

namespace kw52 {

class PngInAdvance {
public:
    // Starts encoding `picture` on a worker thread into an unnamed file in
    // the system's temporary folder (it never has a name: nothing is left
    // behind whatever ends the process). `picture` must stay alive and
    // unchanged while this object lives.
    explicit PngInAdvance(const Picture& picture);
    // Stops an encoding under way (the user chose another type, or
    // cancelled) and waits for the worker.
    ~PngInAdvance();
    PngInAdvance(const PngInAdvance&) = delete;
    PngInAdvance& operator=(const PngInAdvance&) = delete;

    // Waits for the encoding, then writes the PNG file to `path` with
    // WriteImageFile's guarantees; when encoding in advance failed (no room
    // in the temporary folder, say), encodes the picture again straight to
    // `path`. For a worker thread: it blocks. Call it once.
    Status WriteTo(const std::string& path);

private:
    void Encode();

    const Picture& picture_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::promise<bool> encoded_;  // true when fd_ holds the whole PNG
    std::thread worker_;
};

}  // namespace kw52
