#include "compare/kept_rows.h"

#include <algorithm>

namespace kw52 {

namespace {

class KeptRowsReader final : public ImageRows {
public:
    explicit KeptRowsReader(const KeptRows& kept)
        : kept_(kept), rowBytes_(std::size_t(kept.width) * std::size_t(kept.bytesPerPixel ? kept.bytesPerPixel : 4)) {
        width_ = kept.width;
        height_ = kept.height;
    }

    int rawBytesPerPixel() const override { return kept_.bytesPerPixel; }

    const uint8_t* nextRaw() override {
        if (y_ >= height_) {
            error_ = "read past the last row";
            return nullptr;
        }
        return kept_.bytes.data() + rowBytes_ * std::size_t(y_++);
    }

    bool next(uint32_t* row) override {
        if (y_ >= height_) {
            error_ = "read past the last row";
            return false;
        }
        const uint8_t* p = kept_.bytes.data() + rowBytes_ * std::size_t(y_++);
        if (kept_.bytesPerPixel)
            RawToArgb(p, kept_.bytesPerPixel, width_, row);
        else
            std::copy_n(p, rowBytes_, reinterpret_cast<uint8_t*>(row));
        return true;
    }

private:
    const KeptRows& kept_;
    const std::size_t rowBytes_;
    int y_ = 0;
};

}  // namespace

std::unique_ptr<ImageRows> ReadKeptRows(const KeptRows& kept) { return std::make_unique<KeptRowsReader>(kept); }

}  // namespace kw52
