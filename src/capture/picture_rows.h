// A picture's rows as an encoder reads them: one after another, top to
// bottom. The rows may all be in memory, or still coming in while the
// encoder works (a capture that hands them over as it goes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/picture.h"

namespace kw52 {

// Consecutive rows of a picture in memory that someone else holds (a
// snapshot's surface, a picture): `rows` rows of `width` pixels in the
// picture's layout, `stride` bytes apart, kept alive by `owner`.
struct PictureBand {
    std::shared_ptr<const void> owner;
    const unsigned char* data = nullptr;
    std::size_t stride = 0;
    int width = 0;
    int rows = 0;

    const uint32_t* row(int y) const { return reinterpret_cast<const uint32_t*>(data + std::size_t(y) * stride); }
    // All of `picture`.
    static PictureBand Of(std::shared_ptr<const Picture> picture) {
        PictureBand band{nullptr, reinterpret_cast<const unsigned char*>(picture->data()), picture->stride(),
                         picture->width(), picture->height()};
        band.owner = std::move(picture);
        return band;
    }
};

class PictureRows {
public:
    virtual ~PictureRows() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // The next row (width() pixels, valid until the next call); nullptr
    // when the rows stopped coming before the last one.
    virtual const uint32_t* next() = 0;
    // The whole picture when all of it is in memory, else nullptr.
    virtual const Picture* whole() const { return nullptr; }
};

// The rows of a picture in memory.
class WholePictureRows final : public PictureRows {
public:
    explicit WholePictureRows(const Picture& picture) : picture_(picture) {}
    int width() const override { return picture_.width(); }
    int height() const override { return picture_.height(); }
    const uint32_t* next() override { return y_ < picture_.height() ? picture_.row(y_++) : nullptr; }
    const Picture* whole() const override { return &picture_; }

private:
    const Picture& picture_;
    int y_ = 0;
};

}  // namespace kw52
