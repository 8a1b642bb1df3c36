// Rows handed from one thread to another: the capture puts bands of rows in
// as the engine paints them, an encoder on a worker thread takes them out
// row by row. At most `maxQueuedPixels` wait in between, so a tall page
// never needs all of its picture in memory.
//
// The producer is the user-interface thread: while the queue is full it
// waits with the main loop turning (the reader wakes the main context when
// it makes room), never blocked on a lock, so windows stay responsive and
// the engine's answers keep coming. Only the reader blocks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "capture/picture_rows.h"

namespace kw52 {

class RowStream final : public PictureRows {
public:
    RowStream(int width, int height, std::size_t maxQueuedPixels);

    // Producer side. Puts the next band (as wide as the picture); while the
    // queue is full, turns the main loop until there is room. False once the
    // reader gave up (the band is dropped).
    bool put(PictureBand band);
    enum class PutResult { Put, Full, Closed };
    // Puts the band when there is room now, without waiting (the band is
    // moved from only when it went in).
    PutResult tryPut(PictureBand& band);
    // The producer stops before the last row: the reader's next() then
    // answers nullptr.
    void fail();

    // Reader side.
    int width() const override { return width_; }
    int height() const override { return height_; }
    const uint32_t* next() override;
    // The reader stops: put() answers false from now on.
    void abandon();

private:
    const int width_, height_;
    const std::size_t maxQueuedPixels_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<PictureBand> bands_;  // the front one is being read
    std::size_t queuedPixels_ = 0;
    int rowsPut_ = 0;
    int rowInFront_ = 0;  // the next row of bands_.front() to hand out
    bool failed_ = false, abandoned_ = false;
};

}  // namespace kw52
