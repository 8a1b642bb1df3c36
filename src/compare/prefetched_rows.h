// A picture's rows decoded on a thread of their own, a few dozen ahead of
// the reader: the decoding of one picture overlaps the comparison and the
// encoding of the diff picture on another core.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "compare/image_rows.h"

namespace kw52 {

class PrefetchedRows final : public ImageRows {
public:
    explicit PrefetchedRows(std::unique_ptr<ImageRows> rows, int ahead = 64);
    ~PrefetchedRows() override;

    bool next(uint32_t* row) override;

private:
    void decode();

    std::unique_ptr<ImageRows> rows_;
    std::vector<std::vector<uint32_t>> ring_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int decoded_ = 0, taken_ = 0;  // rows put in the ring, rows taken out
    bool failed_ = false, stop_ = false;
    bool readerWaiting_ = false, decoderWaiting_ = false;
    std::thread decoder_;
};

}  // namespace kw52
