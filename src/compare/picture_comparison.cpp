#include "compare/picture_comparison.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "compare/diff_picture.h"
#include "compare/image_rows.h"
#include "compare/kept_rows.h"
#include "compare/prefetched_rows.h"
#include "compare/row_alignment.h"

namespace kw52 {

namespace {

// The hashes of every row of a picture, reading it once: of its `hashWidth`
// first pixels in the decoder's own layout when `raw` (both pictures have
// it), else as 0xAARRGGBB. With `keep`, the rows are kept there too.
bool HashRows(const std::string& path, int hashWidth, bool raw, std::vector<uint64_t>& hashes, std::string& error,
              KeptRows* keep = nullptr) {
    auto rows = OpenImageRows(path, error);
    if (!rows) return false;
    const std::size_t rowBytes = std::size_t(rows->width()) * std::size_t(raw ? rows->rawBytesPerPixel() : 4);
    if (keep) keep->begin(rows->width(), rows->height(), raw ? rows->rawBytesPerPixel() : 0);
    std::vector<uint32_t> row(std::size_t(raw ? 0 : rows->width()));
    const std::size_t bytes =
        std::size_t(std::min(hashWidth, rows->width())) * std::size_t(raw ? rows->rawBytesPerPixel() : 4);
    hashes.resize(std::size_t(rows->height()));
    for (int y = 0; y < rows->height(); ++y) {
        const void* data = raw                      ? static_cast<const void*>(rows->nextRaw())
                           : rows->next(row.data()) ? static_cast<const void*>(row.data())
                                                    : nullptr;
        if (!data) {
            error = path + ": " + rows->error();
            return false;
        }
        hashes[std::size_t(y)] = HashRow(data, bytes);
        if (keep) keep->bytes.append(data, rowBytes);
    }
    return true;
}

// Whether the two files have the same bytes (read in blocks).
bool SameFiles(const std::string& a, const std::string& b) {
    std::error_code error;
    const auto size = std::filesystem::file_size(a, error);
    if (error || size != std::filesystem::file_size(b, error) || error) return false;
    std::FILE* fa = std::fopen(a.c_str(), "rb");
    std::FILE* fb = std::fopen(b.c_str(), "rb");
    bool same = fa && fb;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    while (same) {
        const std::size_t got = std::fread(ba.data(), 1, ba.size(), fa);
        same = std::fread(bb.data(), 1, bb.size(), fb) == got && std::memcmp(ba.data(), bb.data(), got) == 0;
        if (got < ba.size()) break;
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return same;
}

// A picture read forward with the last five rows kept, so that a row can
// be looked at with the two above and the two below it.
class RowWindow {
public:
    // `raw`: rows are held as the decoder gives them (when it can) and
    // turned into pixels only when looked at.
    RowWindow(std::unique_ptr<ImageRows> rows, bool raw = false)
        : rows_(std::move(rows)), bytesPerPixel_(raw ? rows_->rawBytesPerPixel() : 0) {
        for (auto& buffer : buffers_) buffer.resize(std::size_t(rows_->width()));
        if (bytesPerPixel_)
            for (auto& buffer : raw_) buffer.resize(std::size_t(rows_->width()) * std::size_t(bytesPerPixel_));
    }
    int height() const { return rows_->height(); }
    const std::string& error() const { return rows_->error(); }

    // Reads on until rows y-2..y+2 (those inside the picture) are held;
    // y never goes back by more than two rows.
    bool reach(int y) {
        const int last = std::min(y + 2, rows_->height() - 1);
        while (read_ <= last) {
            const int slot = read_ % 5;
            if (bytesPerPixel_) {
                const uint8_t* p = rows_->nextRaw();
                if (!p) return false;
                std::copy_n(p, raw_[slot].size(), raw_[slot].data());
                converted_[slot] = false;
            } else if (!rows_->next(buffers_[slot].data())) {
                return false;
            }
            ++read_;
        }
        return true;
    }
    const uint32_t* row(int y) const {
        if (y < 0 || y >= rows_->height() || y >= read_ || y < read_ - 5) return nullptr;
        const int slot = y % 5;
        if (bytesPerPixel_ && !converted_[slot]) {
            RawToArgb(raw_[slot].data(), bytesPerPixel_, rows_->width(), buffers_[slot].data());
            converted_[slot] = true;
        }
        return buffers_[slot].data();
    }
    // Row y as held: raw bytes, or pixels when the window holds no raw rows.
    const void* held(int y) const {
        if (!bytesPerPixel_) return row(y);
        return raw_[y % 5].data();
    }
    // Bytes a pixel of held(), 0 when it holds pixels (0xAARRGGBB).
    int heldRaw() const { return bytesPerPixel_; }
    std::size_t heldBytes() const {
        return std::size_t(rows_->width()) * std::size_t(bytesPerPixel_ ? bytesPerPixel_ : 4);
    }
    RowsAround around(int y, int width) const {
        RowsAround rows;
        for (int dy = -2; dy <= 2; ++dy) rows.rows[dy + 2] = row(y + dy);
        rows.width = width;
        return rows;
    }

private:
    std::unique_ptr<ImageRows> rows_;
    const int bytesPerPixel_;
    mutable std::vector<uint32_t> buffers_[5];
    std::vector<uint8_t> raw_[5];
    mutable bool converted_[5] = {};
    int read_ = 0;
};

// Where row y of the new picture comes from: the same row of the old one
// (`oldY`, `paired` false), an old row in its place that differs (`paired`),
// or nothing (oldY -1: inserted).
struct Origin {
    int oldY = -1;
    bool paired = false;
};

class Origins {
public:
    explicit Origins(const std::vector<RowRun>& runs) : runs_(runs) {}
    // For y increasing from 0.
    Origin of(int y) {
        while (next_ < runs_.size() && y >= runs_[next_].newY + runs_[next_].newRows) {
            endOld_ = runs_[next_].oldY + runs_[next_].oldRows;
            endNew_ = runs_[next_].newY + runs_[next_].newRows;
            ++next_;
        }
        if (next_ < runs_.size() && y >= runs_[next_].newY) {
            const RowRun& run = runs_[next_];
            const int k = y - run.newY;
            return k < run.oldRows ? Origin{run.oldY + k, true} : Origin{};
        }
        return {endOld_ + (y - endNew_), false};
    }

private:
    const std::vector<RowRun>& runs_;
    std::size_t next_ = 0;
    int endOld_ = 0, endNew_ = 0;
};

// The pixels of new row `y` that differ from old row `oldY` (both held by
// their windows), marked for record() and changed(); columns the old
// picture lacks count as changed, ignored regions never.
class RowComparer {
public:
    RowComparer(const CompareOptions& options, int common, int newWidth)
        : options_(options),
          common_(common),
          width_(newWidth),
          maxDelta_(MaxColorDelta(options.threshold)),
          changed_(std::size_t(newWidth)),
          ignored_(std::size_t(newWidth)) {}

    // `paired`: the rows stand in each other's place (else only the new
    // columns are looked at). Whether any pixel is marked.
    bool compare(const RowWindow& oldWindow, int oldY, const RowWindow& newWindow, int y, bool paired) {
        any_ = false;
        anyIgnored_ = false;
        for (const PixelRect& region : options_.ignore) {
            if (y < region.y || y >= region.y + region.height) continue;
            if (!anyIgnored_) std::fill(ignored_.begin(), ignored_.end(), 0);
            anyIgnored_ = true;
            const int x0 = std::clamp(region.x, 0, width_);
            const int x1 = std::clamp(region.x + region.width, 0, width_);
            std::fill(ignored_.begin() + x0, ignored_.begin() + x1, 1);
        }
        if (paired) {
            const uint32_t* oldRow = oldWindow.row(oldY);
            const uint32_t* newRow = newWindow.row(y);
            if (std::memcmp(oldRow, newRow, std::size_t(common_) * 4) != 0) {
                const RowsAround oldAround = oldWindow.around(oldY, common_);
                const RowsAround newAround = newWindow.around(y, common_);
                for (int x = 0; x < common_; ++x) {
                    if (oldRow[x] == newRow[x] || std::fabs(ColorDelta(oldRow[x], newRow[x])) <= maxDelta_) continue;
                    if (anyIgnored_ && ignored_[std::size_t(x)]) continue;
                    if (Antialiased(oldAround, newAround, x) || Antialiased(newAround, oldAround, x)) continue;
                    mark(x);
                }
            }
        }
        for (int x = common_; x < width_; ++x) mark(x);
        return any_;
    }

    // The marked pixels of the last compare(), nullptr when none.
    const uint8_t* changed() const { return any_ ? changed_.data() : nullptr; }

    // Adds the marked pixels of row y to `regions` and `pixels`.
    void record(int y, ChangedRegions& regions, long long& pixels) const {
        if (!any_) return;
        for (int x = 0; x < width_;) {
            if (!changed_[std::size_t(x)]) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < width_ && changed_[std::size_t(x)]) ++x;
            pixels += x - start;
            regions.add(y, start, x);
        }
    }

private:
    void mark(int x) {
        if (anyIgnored_ && ignored_[std::size_t(x)]) return;
        if (!any_) std::fill(changed_.begin(), changed_.end(), 0);
        any_ = true;
        changed_[std::size_t(x)] = 1;
    }

    const CompareOptions& options_;
    const int common_, width_;
    const double maxDelta_;
    std::vector<uint8_t> changed_, ignored_;
    bool any_ = false, anyIgnored_ = false;
};

// Pictures of one size are first read in step, on the guess that no row
// moved: the rows are hashed, and each pair that differs is compared at
// once, the diff picture's rows kept in a temporary file. When the
// alignment then matches every row with the one in its place, that was the
// comparison and neither picture is read again. The guess is given up
// (only the hashes are made) once more than 32 rows and a quarter of the
// rows so far differ.
struct InStep {
    bool held = false;  // the guess held to the last row
    std::vector<uint64_t> oldHashes, newHashes;
    ChangedRegions regions;
    long long changedPixels = 0;
    // The diff picture's rows from the first that differs (rows above it
    // are made again from the new picture if need be), a byte a pixel.
    int firstDiffering = -1;
    std::FILE* diffRows = nullptr;

    ~InStep() {
        if (diffRows) std::fclose(diffRows);
    }
};

bool ReadInStep(const std::string& oldPath, const std::string& newPath, const CompareOptions& options, int width,
                InStep& step, KeptRows* keep, std::string& error) {
    auto oldOpened = OpenImageRows(oldPath, error);
    auto newOpened = OpenImageRows(newPath, error);
    if (!oldOpened || !newOpened) return false;
    const int height = newOpened->height();
    // The decoding threads hash the rows too, as decoded when both
    // pictures' decoders give rows of one layout.
    const bool raw =
        oldOpened->rawBytesPerPixel() > 0 && oldOpened->rawBytesPerPixel() == newOpened->rawBytesPerPixel();
    if (keep) keep->begin(width, height, raw ? newOpened->rawBytesPerPixel() : 0);
    RowWindow oldWindow(std::make_unique<PrefetchedRows>(std::move(oldOpened), &step.oldHashes, raw), raw),
        newWindow(std::make_unique<PrefetchedRows>(std::move(newOpened), &step.newHashes, raw), raw);
    RowComparer comparer(options, width, width);
    if (!options.diffPath.empty() && !(step.diffRows = std::tmpfile())) {
        error = std::string("cannot make a temporary file: ") + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> indices(static_cast<std::size_t>(width));
    bool guessing = true;
    int differing = 0;
    for (int y = 0; y < height; ++y) {
        if (!oldWindow.reach(y)) {
            error = oldPath + ": " + oldWindow.error();
            return false;
        }
        if (!newWindow.reach(y)) {
            error = newPath + ": " + newWindow.error();
            return false;
        }
        if (keep) {
            const auto* held = static_cast<const uint8_t*>(newWindow.held(y));
            keep->bytes.append(held, newWindow.heldBytes());
        }
        if (!guessing) continue;
        const bool same = std::memcmp(oldWindow.held(y), newWindow.held(y), newWindow.heldBytes()) == 0;
        if (!same && ++differing > 32 && differing * 4 > y) {
            guessing = false;
            continue;
        }
        if (!same && step.firstDiffering < 0) step.firstDiffering = y;
        const bool any = !same && comparer.compare(oldWindow, y, newWindow, y, true);
        if (any) comparer.record(y, step.regions, step.changedPixels);
        if (step.diffRows && step.firstDiffering >= 0) {
            if (newWindow.heldRaw())
                DiffPicture::ComposeRaw(static_cast<const uint8_t*>(newWindow.held(y)), newWindow.heldRaw(),
                                        any ? comparer.changed() : nullptr, false, indices.data(), width);
            else
                DiffPicture::Compose(newWindow.row(y), any ? comparer.changed() : nullptr, false, indices.data(),
                                     width);
            if (std::fwrite(indices.data(), 1, indices.size(), step.diffRows) != indices.size()) {
                error = std::string("cannot write a temporary file: ") + std::strerror(errno);
                return false;
            }
        }
    }
    step.held = guessing;
    return true;
}

// Writes the diff picture of a comparison read in step: rows above the
// first that differs from the new picture, the rest from the temporary file.
bool WriteInStepDiff(const std::string& newPath, const CompareOptions& options, const Comparison& result, InStep& step,
                     const KeptRows& kept, std::string& error) {
    DiffPicture diff(options.diffPath);
    if (!diff.begin(result.newWidth, result.newHeight, {})) {
        error = diff.error();
        return false;
    }
    std::vector<uint8_t> indices(static_cast<std::size_t>(result.newWidth));
    if (step.firstDiffering > 0) {
        // Kept from the first reading, or decoded on a thread of its own
        // while this one writes.
        std::unique_ptr<ImageRows> rows;
        if (kept.complete()) {
            rows = ReadKeptRows(kept);
        } else {
            auto opened = OpenImageRows(newPath, error);
            if (!opened) return false;
            rows = std::make_unique<PrefetchedRows>(std::move(opened));
        }
        std::vector<uint32_t> row(static_cast<std::size_t>(result.newWidth));
        for (int y = 0; y < step.firstDiffering; ++y) {
            const int raw = rows->rawBytesPerPixel();
            const uint8_t* p = raw                      ? rows->nextRaw()
                               : rows->next(row.data()) ? reinterpret_cast<const uint8_t*>(row.data())
                                                        : nullptr;
            if (!p) {
                error = newPath + ": " + rows->error();
                return false;
            }
            if (!(raw ? diff.putRaw(p, raw, nullptr, false) : diff.put(row.data(), nullptr, false))) {
                error = diff.error();
                return false;
            }
        }
    }
    std::rewind(step.diffRows);
    for (int y = std::max(step.firstDiffering, 0); y < result.newHeight; ++y) {
        if (std::fread(indices.data(), 1, indices.size(), step.diffRows) != indices.size()) {
            error = "cannot read back a temporary file";
            return false;
        }
        if (!diff.putIndices(indices.data())) {
            error = diff.error();
            return false;
        }
    }
    if (!diff.finish()) {
        error = diff.error();
        return false;
    }
    return true;
}

}  // namespace

std::optional<Comparison> ComparePictureFiles(const std::string& oldPath, const std::string& newPath,
                                              const CompareOptions& options, std::string& error) {
    Comparison result;
    bool raw = false;
    int newBytesPerPixel = 4;
    {
        auto oldRows = OpenImageRows(oldPath, error);
        if (!oldRows) return std::nullopt;
        auto newRows = OpenImageRows(newPath, error);
        if (!newRows) return std::nullopt;
        raw = oldRows->rawBytesPerPixel() > 0 && oldRows->rawBytesPerPixel() == newRows->rawBytesPerPixel();
        if (raw) newBytesPerPixel = newRows->rawBytesPerPixel();
        result.oldWidth = oldRows->width();
        result.oldHeight = oldRows->height();
        result.newWidth = newRows->width();
        result.newHeight = newRows->height();
    }
    // Files with the same bytes hold the same picture: nothing to decode.
    if (SameFiles(oldPath, newPath)) return result;
    // Rows are matched on the width both pictures have.
    const int common = std::min(result.oldWidth, result.newWidth);
    const bool sameSize = result.oldWidth == result.newWidth && result.oldHeight == result.newHeight;
    std::vector<uint64_t> oldHashes, newHashes;
    InStep step;
    // The new picture is read again for the diff picture: its rows are kept
    // from the first reading when they fit.
    KeptRows kept;
    const bool keep =
        !options.diffPath.empty() &&
        std::size_t(result.newWidth) * std::size_t(newBytesPerPixel) * std::size_t(result.newHeight) <= kMaxKeptBytes;
    if (sameSize) {
        if (!ReadInStep(oldPath, newPath, options, common, step, keep ? &kept : nullptr, error)) return std::nullopt;
        oldHashes = std::move(step.oldHashes);
        newHashes = std::move(step.newHashes);
    } else {
        // The two pictures are read side by side.
        std::string oldError;
        bool oldRead = false;
        std::thread oldReader([&] { oldRead = HashRows(oldPath, common, raw, oldHashes, oldError); });
        const bool newRead = HashRows(newPath, common, raw, newHashes, error, keep ? &kept : nullptr);
        oldReader.join();
        if (!oldRead) error = oldError;
        if (!oldRead || !newRead) return std::nullopt;
    }
    const std::vector<RowRun> runs = AlignRows(oldHashes, newHashes);
    oldHashes = {};
    newHashes = {};
    // Every row matched with the one in its place: the rows read in step
    // were the comparison.
    const bool inPlace = std::all_of(
        runs.begin(), runs.end(), [](const RowRun& run) { return run.oldY == run.newY && run.oldRows == run.newRows; });
    if (sameSize && step.held && inPlace) {
        result.changed = step.regions.finish();
        result.changedPixels = step.changedPixels;
        if (options.diffPath.empty() || result.same()) return result;
        if (!WriteInStepDiff(newPath, options, result, step, kept, error)) return std::nullopt;
        return result;
    }

    std::vector<int>& removedAt = result.removedAt;
    int lastPaired = -1;
    for (const RowRun& run : runs) {
        const int paired = std::min(run.oldRows, run.newRows);
        if (paired > 0) lastPaired = run.newY + paired - 1;
        if (run.newRows > paired) result.inserted.push_back({run.newY + paired, run.newRows - paired});
        if (run.oldRows > paired) {
            result.removed.push_back({run.oldY + paired, run.oldRows - paired});
            removedAt.push_back(run.newY + run.newRows);
        }
    }

    // The pixels: only rows that stand in each other's place are compared,
    // and the whole new picture is read only for the diff picture.
    // Pictures that are the same row for row need no pixel compared and no
    // diff picture (none is written, as odiff writes none).
    if (runs.empty() && result.oldWidth == result.newWidth && result.oldHeight == result.newHeight) return result;
    const bool wider = result.newWidth > result.oldWidth;
    const int lastRow = !options.diffPath.empty() || wider ? result.newHeight - 1 : lastPaired;
    if (lastRow < 0) return result;
    auto oldOpened = OpenImageRows(oldPath, error);
    auto newOpened = kept.complete() ? ReadKeptRows(kept) : OpenImageRows(newPath, error);
    if (!oldOpened || !newOpened) return std::nullopt;
    // Each picture is decoded on a thread of its own (unless kept) while
    // this one compares and writes the diff picture.
    RowWindow oldWindow(std::make_unique<PrefetchedRows>(std::move(oldOpened))),
        newWindow(kept.complete() ? std::move(newOpened) : std::make_unique<PrefetchedRows>(std::move(newOpened)),
                  kept.complete());
    std::unique_ptr<DiffPicture> diff;
    if (!options.diffPath.empty()) {
        diff = std::make_unique<DiffPicture>(options.diffPath);
        if (!diff->begin(result.newWidth, result.newHeight, removedAt)) {
            error = diff->error();
            return std::nullopt;
        }
    }
    ChangedRegions regions;
    Origins origins(runs);
    RowComparer comparer(options, common, result.newWidth);
    for (int y = 0; y <= lastRow; ++y) {
        const Origin origin = origins.of(y);
        if (!newWindow.reach(y)) {
            error = newPath + ": " + newWindow.error();
            return std::nullopt;
        }
        if (origin.oldY >= 0 && origin.paired && !oldWindow.reach(origin.oldY)) {
            error = oldPath + ": " + oldWindow.error();
            return std::nullopt;
        }
        // Inserted rows are not compared; matched ones only in the columns
        // the old picture lacks.
        const bool any = origin.oldY >= 0 && comparer.compare(oldWindow, origin.oldY, newWindow, y, origin.paired);
        if (any) comparer.record(y, regions, result.changedPixels);
        const uint8_t* changed = any ? comparer.changed() : nullptr;
        if (diff && !(newWindow.heldRaw() ? diff->putRaw(static_cast<const uint8_t*>(newWindow.held(y)),
                                                         newWindow.heldRaw(), changed, origin.oldY < 0)
                                          : diff->put(newWindow.row(y), changed, origin.oldY < 0))) {
            error = diff->error();
            return std::nullopt;
        }
    }
    result.changed = regions.finish();
    if (diff && result.same()) diff.reset();  // its temporary file goes with it
    if (diff && !diff->finish()) {
        error = diff->error();
        return std::nullopt;
    }
    return result;
}

std::string GroupedNumber(long long n) {
    const std::string digits = std::to_string(n);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && digits[i - 1] != '-' && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

std::string DescribeComparison(const Comparison& c) {
    const auto grouped = GroupedNumber;
    std::vector<std::string> parts;
    if (c.oldWidth != c.newWidth)
        parts.push_back("width " + grouped(c.oldWidth) + " -> " + grouped(c.newWidth) + " px");
    for (const RowBand& band : c.inserted) parts.push_back(grouped(band.height) + " px inserted at " + grouped(band.y));
    for (const RowBand& band : c.removed) parts.push_back(grouped(band.height) + " px removed at " + grouped(band.y));
    if (!c.changed.empty())
        parts.push_back(std::to_string(c.changed.size()) + (c.changed.size() == 1 ? " region" : " regions") +
                        " changed");
    if (parts.empty()) return "no change";
    std::string text = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) text += "; " + parts[i];
    return text;
}

}  // namespace kw52
