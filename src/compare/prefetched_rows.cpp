#include "compare/prefetched_rows.h"

#include <algorithm>

#include "compare/row_alignment.h"

namespace kw52 {

PrefetchedRows::PrefetchedRows(std::unique_ptr<ImageRows> rows, std::vector<uint64_t>* hashes, bool raw,
                               std::size_t aheadBytes)
    : rows_(std::move(rows)),
      hashes_(hashes),
      raw_(raw && rows_->rawBytesPerPixel() > 0),
      bytesPerPixel_(raw_ ? rows_->rawBytesPerPixel() : 4) {
    width_ = rows_->width();
    height_ = rows_->height();
    if (hashes_) hashes_->assign(std::size_t(height_), 0);
    const std::size_t bytes = std::size_t(width_) * std::size_t(bytesPerPixel_);
    const int ahead = int(std::clamp<std::size_t>(aheadBytes / std::max<std::size_t>(bytes, 1), 8, 512));
    ring_.resize(std::size_t(ahead), std::vector<uint8_t>(bytes));
    batch_ = std::max(ahead / 8, 1);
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

// Either side wakes the other only when it waits, and then for a batch of
// rows: a condition variable's wake-up costs more than decoding a row.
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
        std::vector<uint8_t>& slot = ring_[std::size_t(y % size)];
        bool ok;
        if (raw_) {
            const uint8_t* p = rows_->nextRaw();
            ok = p != nullptr;
            if (ok) std::copy_n(p, slot.size(), slot.data());
        } else {
            ok = rows_->next(reinterpret_cast<uint32_t*>(slot.data()));
        }
        if (ok && hashes_) (*hashes_)[std::size_t(y)] = HashRow(slot.data(), slot.size());
        bool wake;
        {
            std::lock_guard lock(mutex_);
            if (!ok) {
                failed_ = true;
                error_ = rows_->error();
            } else {
                ++decoded_;
            }
            wake = !ok || (readerWaiting_ && (decoded_ - taken_ >= batch_ || decoded_ == height_));
        }
        if (wake) changed_.notify_all();
        if (!ok) return;
    }
}

bool PrefetchedRows::next(uint32_t* row) {
    const uint8_t* p = nextRaw();
    if (!p) return false;
    if (raw_)
        RawToArgb(p, bytesPerPixel_, width_, row);
    else
        std::copy_n(p, std::size_t(width_) * 4, reinterpret_cast<uint8_t*>(row));
    return true;
}

// The row handed out stays in its slot of the ring (which the decoder
// leaves alone) until the next call.
const uint8_t* PrefetchedRows::nextRaw() {
    std::unique_lock lock(mutex_);
    if (holding_) {
        holding_ = false;
        ++taken_;
        // A decoder waiting for room goes on once half of the ring is free.
        if (decoderWaiting_ && decoded_ - taken_ <= int(ring_.size()) / 2) {
            lock.unlock();
            changed_.notify_all();
            lock.lock();
        }
    }
    if (taken_ >= height_) {
        error_ = "read past the last row";
        return nullptr;
    }
    readerWaiting_ = true;
    changed_.wait(lock, [&] { return failed_ || decoded_ > taken_; });
    readerWaiting_ = false;
    if (decoded_ <= taken_) return nullptr;
    holding_ = true;
    return ring_[std::size_t(taken_ % int(ring_.size()))].data();
}

}  // namespace kw52
