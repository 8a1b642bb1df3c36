#include "capture/row_stream.h"

#include <algorithm>

#include <glib.h>

#include "platform/main_loop.h"

namespace kw52 {

RowStream::RowStream(int width, int height, std::size_t maxQueuedPixels)
    : width_(width), height_(height), maxQueuedPixels_(std::max<std::size_t>(maxQueuedPixels, 1)) {}

namespace {

// What a band holds in memory, in pixels.
std::size_t HeldPixels(const PictureBand& band) { return band.stride / 4 * std::size_t(band.rows); }

}  // namespace

RowStream::PutResult RowStream::tryPut(PictureBand& band) {
    if (band.rows <= 0) return PutResult::Put;
    if (band.width != width_) return PutResult::Closed;
    const std::size_t pixels = HeldPixels(band);
    std::lock_guard lock(mutex_);
    if (abandoned_ || failed_) return PutResult::Closed;
    // A band larger than the whole allowance still goes in once the queue is empty.
    if (queuedPixels_ != 0 && queuedPixels_ + pixels > maxQueuedPixels_) return PutResult::Full;
    rowsPut_ += band.rows;
    queuedPixels_ += pixels;
    bands_.push_back(std::move(band));
    changed_.notify_all();
    return PutResult::Put;
}

bool RowStream::put(PictureBand band) {
    for (;;) {
        switch (tryPut(band)) {
            case PutResult::Put: return true;
            case PutResult::Closed: return false;
            case PutResult::Full: break;
        }
        // The reader wakes the main context whenever it makes room or leaves.
        const std::size_t pixels = HeldPixels(band);
        TurnMainLoopUntil([&] {
            std::lock_guard lock(mutex_);
            return abandoned_ || failed_ || queuedPixels_ == 0 || queuedPixels_ + pixels <= maxQueuedPixels_;
        });
    }
}

void RowStream::fail() {
    std::lock_guard lock(mutex_);
    failed_ = true;
    changed_.notify_all();
}

void RowStream::abandon() {
    {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        changed_.notify_all();
    }
    g_main_context_wakeup(nullptr);
}

const uint32_t* RowStream::next() {
    std::unique_lock lock(mutex_);
    // The row handed out last stays valid until now: drop its band if it was the last row of it.
    if (!bands_.empty() && rowInFront_ >= bands_.front().rows) {
        queuedPixels_ -= HeldPixels(bands_.front());
        bands_.pop_front();
        rowInFront_ = 0;
        g_main_context_wakeup(nullptr);  // a producer waiting for room looks again
    }
    changed_.wait(lock, [&] { return !bands_.empty() || failed_ || rowsPut_ >= height_; });
    if (bands_.empty()) return nullptr;  // failed, or asked for more rows than the picture has
    return bands_.front().row(rowInFront_++);
}

}  // namespace kw52
