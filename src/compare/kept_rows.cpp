/*
 * Replays picture rows held in an anonymous memory mapping as an ImageRows. KeptBytes reserves a
 * fixed region once and appends bytes to it; overflowing the region marks it as incomplete rather
 * than growing it. KeptRowsReader walks the stored rows either as raw bytes or as converted
 * 0xAARRGGBB words.
 */
#include "compare/kept_rows.h"

#include <algorithm>
#include <cstring>

#include <sys/mman.h>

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
        // The pointer is into the kept bytes themselves, with no copy made.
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
    // This is a reference, so the KeptRows must outlive the reader.
    const KeptRows& kept_;
    const std::size_t rowBytes_;
    int y_ = 0;
};

}  // namespace

KeptBytes::~KeptBytes() {
    if (data_) munmap(data_, capacity_);
}

bool KeptBytes::reserve(std::size_t size) {
    // Only one reservation is allowed, and it cannot be empty.
    if (data_ || size == 0) return false;
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return false;
    madvise(mapped, size, MADV_HUGEPAGE);  // a hint: without it, 4 KB pages
    data_ = static_cast<uint8_t*>(mapped);
    capacity_ = size;
    return true;
}

void KeptBytes::append(const void* bytes, std::size_t size) {
    // Past the room reserved nothing more is kept, and the rows are not
    // complete: they are decoded again.
    if (!data_ || used_ + size > capacity_) {
        // Setting used_ past capacity_ marks the rows as incomplete, and because used_ + size then
        // always exceeds capacity_, every later append fails as well.
        used_ = capacity_ + 1;
        return;
    }
    std::memcpy(data_ + used_, bytes, size);
    used_ += size;
}

std::unique_ptr<ImageRows> ReadKeptRows(const KeptRows& kept) { return std::make_unique<KeptRowsReader>(kept); }

}  // namespace kw52
