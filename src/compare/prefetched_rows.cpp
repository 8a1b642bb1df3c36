#include "compare/prefetched_rows.h"

#include <algorithm>

namespace kw52 {

PrefetchedRows::PrefetchedRows(std::unique_ptr<ImageRows> rows, int ahead) : rows_(std::move(rows)) {
    width_ = rows_->width();
    height_ = rows_->height();
    ring_.resize(std::size_t(std::max(ahead, 1)), std::vector<uint32_t>(std::size_t(width_)));
    decoder_ = std::thread([this] { decode(); });
}

PrefetchedRows::~PrefetchedRows() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    decoder_.join();
}

// Either side wakes the other only when it waits: a condition variable's
// wake-up costs more than decoding a row.
void PrefetchedRows::decode() {
    const int size = int(ring_.size());
    for (int y = 0; y < height_; ++y) {
        {
            std::unique_lock lock(mutex_);
            decoderWaiting_ = true;
            if (decoded_ - taken_ >= size) changed_.wait(lock, [&] { return stop_ || decoded_ - taken_ <= size / 2; });
            decoderWaiting_ = false;
            if (stop_) return;
        }
        // The slot is the decoder's alone until decoded_ passes it.
        const bool ok = rows_->next(ring_[std::size_t(y % size)].data());
        bool wake;
        {
            std::lock_guard lock(mutex_);
            if (!ok) {
                failed_ = true;
                error_ = rows_->error();
            } else {
                ++decoded_;
            }
            wake = readerWaiting_ || !ok;
        }
        if (wake) changed_.notify_all();
        if (!ok) return;
    }
}

bool PrefetchedRows::next(uint32_t* row) {
    std::unique_lock lock(mutex_);
    if (taken_ >= height_) {
        error_ = "read past the last row";
        return false;
    }
    readerWaiting_ = true;
    changed_.wait(lock, [&] { return failed_ || decoded_ > taken_; });
    readerWaiting_ = false;
    if (decoded_ <= taken_) return false;
    const std::vector<uint32_t>& slot = ring_[std::size_t(taken_ % int(ring_.size()))];
    lock.unlock();
    std::copy(slot.begin(), slot.end(), row);
    lock.lock();
    ++taken_;
    // A decoder waiting for room goes on once half of the ring is free.
    const bool wake = decoderWaiting_ && decoded_ - taken_ <= int(ring_.size()) / 2;
    lock.unlock();
    if (wake) changed_.notify_all();
    return true;
}

}  // namespace kw52
