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
    // With `hashes`, the decoding thread also puts each row's HashRow()
    // there (sized to the height; read it once the rows are all taken).
    // With `raw` (and a reader that has raw rows) the rows are kept, and
    // hashed, as the decoder gives them: next() turns them into pixels.
    // The rows decoded ahead fill about `aheadBytes` (at least 8 rows).
    explicit PrefetchedRows(std::unique_ptr<ImageRows> rows, std::vector<uint64_t>* hashes = nullptr, bool raw = false,
                            std::size_t aheadBytes = 1 << 20);
    ~PrefetchedRows() override;

    bool next(uint32_t* row) override;
    int rawBytesPerPixel() const override { return raw_ ? bytesPerPixel_ : 0; }
    const uint8_t* nextRaw() override;

private:
    void decode();

    std::unique_ptr<ImageRows> rows_;
    std::vector<uint64_t>* hashes_;
    bool raw_;
    int bytesPerPixel_;
    std::vector<std::vector<uint8_t>> ring_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int decoded_ = 0, taken_ = 0;  // rows put in the ring, rows taken out
    int batch_ = 1;                // rows a waiting reader is woken for
    bool failed_ = false, stop_ = false;
    bool readerWaiting_ = false, decoderWaiting_ = false;
    bool holding_ = false;  // the reader holds the slot of row taken_
    std::thread decoder_;
};

}  // namespace kw52
