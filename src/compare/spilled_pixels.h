// The pixels of a whole picture, for the readers that cannot hand out a row
// before they have decoded them all (interlaced PNG, WebP): kept in a
// temporary file mapped into memory, so they are page cache the system may
// write out and drop under pressure, not memory the process must hold. The
// rows handed out are given back as the reader goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kw52 {

class SpilledPixels {
public:
    SpilledPixels() = default;
    ~SpilledPixels();
    SpilledPixels(const SpilledPixels&) = delete;
    SpilledPixels& operator=(const SpilledPixels&) = delete;

    // Room for `bytes` bytes (zeros); false with `error`.
    bool allocate(std::size_t bytes, std::string& error);
    uint8_t* data() const { return data_; }
    // The bytes before `end` are read and not needed again.
    void doneWith(std::size_t end);

private:
    uint8_t* data_ = nullptr;
    std::size_t size_ = 0, released_ = 0;
};

}  // namespace kw52
