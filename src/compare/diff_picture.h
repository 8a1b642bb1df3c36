// The picture of a comparison: the new picture faded to light greys,
// changed pixels in a strong red, rows inserted tinted green with a green strip along the left
// edge, and the places where rows were removed marked blue (a line across
// and a strip at the right edge). Written row by row as a PNG, put in place
// only once complete.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kw52 {

constexpr uint32_t kDiffChanged = 0xFFE0201Bu;
constexpr uint32_t kDiffInserted = 0xFF1FA83Bu;
constexpr uint32_t kDiffRemoved = 0xFF2166E0u;

class DiffPicture {
public:
    explicit DiffPicture(std::string path);
    ~DiffPicture();
    DiffPicture(const DiffPicture&) = delete;
    DiffPicture& operator=(const DiffPicture&) = delete;

    // Starts the file; `removedAt` are the new picture's rows above which
    // rows were removed (the height for the bottom). False with error().
    bool begin(int width, int height, std::vector<int> removedAt);
    // Row y of the new picture; `changed` marks its changed pixels (nullptr:
    // none); `inserted`: the row is new.
    bool put(const uint32_t* row, const uint8_t* changed, bool inserted);
    // The same for a row as the decoder gave it (see
    // ImageRows::rawBytesPerPixel): no conversion to pixels needed.
    bool putRaw(const uint8_t* raw, int bytesPerPixel, const uint8_t* changed, bool inserted);
    // The same for a row made by Compose().
    bool putIndices(const uint8_t* indices);
    // A row's pixels in the picture's palette (without the marks of removed
    // rows, which put() and putIndices() add).
    static void Compose(const uint32_t* row, const uint8_t* changed, bool inserted, uint8_t* indices, int width);
    static void ComposeRaw(const uint8_t* raw, int bytesPerPixel, const uint8_t* changed, bool inserted,
                           uint8_t* indices, int width);
    // Puts the file in place; false with error() when anything failed.
    bool finish();
    const std::string& error() const { return error_; }

private:
    struct Writer;
    std::string path_, temporary_, error_;
    std::unique_ptr<Writer> writer_;
    int width_ = 0, height_ = 0, y_ = 0;
    std::vector<int> removedAt_;
    std::vector<unsigned char> line_;
};

}  // namespace kw52
