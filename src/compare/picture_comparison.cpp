#include "compare/picture_comparison.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include "compare/diff_picture.h"
#include "compare/image_rows.h"
#include "compare/prefetched_rows.h"
#include "compare/row_alignment.h"

namespace kw52 {

namespace {

// The hashes of every row of a picture, reading it once: of its `hashWidth`
// first pixels in the decoder's own layout when `raw` (both pictures have
// it), else as 0xAARRGGBB.
bool HashRows(const std::string& path, int hashWidth, bool raw, std::vector<uint64_t>& hashes, std::string& error) {
    auto rows = OpenImageRows(path, error);
    if (!rows) return false;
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
    }
    return true;
}

// A picture read forward with the last five rows kept, so that a row can
// be looked at with the two above and the two below it.
class RowWindow {
public:
    RowWindow(std::unique_ptr<ImageRows> rows) : rows_(std::move(rows)) {
        for (auto& buffer : buffers_) buffer.resize(std::size_t(rows_->width()));
    }
    int height() const { return rows_->height(); }
    const std::string& error() const { return rows_->error(); }

    // Reads on until rows y-2..y+2 (those inside the picture) are held;
    // y never goes back by more than two rows.
    bool reach(int y) {
        const int last = std::min(y + 2, rows_->height() - 1);
        while (read_ <= last) {
            if (!rows_->next(buffers_[read_ % 5].data())) return false;
            ++read_;
        }
        return true;
    }
    const uint32_t* row(int y) const {
        if (y < 0 || y >= rows_->height() || y >= read_ || y < read_ - 5) return nullptr;
        return buffers_[y % 5].data();
    }
    RowsAround around(int y, int width) const {
        RowsAround rows;
        for (int dy = -2; dy <= 2; ++dy) rows.rows[dy + 2] = row(y + dy);
        rows.width = width;
        return rows;
    }

private:
    std::unique_ptr<ImageRows> rows_;
    std::vector<uint32_t> buffers_[5];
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

}  // namespace

std::optional<Comparison> ComparePictureFiles(const std::string& oldPath, const std::string& newPath,
                                              const CompareOptions& options, std::string& error) {
    Comparison result;
    bool raw = false;
    {
        auto oldRows = OpenImageRows(oldPath, error);
        if (!oldRows) return std::nullopt;
        auto newRows = OpenImageRows(newPath, error);
        if (!newRows) return std::nullopt;
        raw = oldRows->rawBytesPerPixel() > 0 && oldRows->rawBytesPerPixel() == newRows->rawBytesPerPixel();
        result.oldWidth = oldRows->width();
        result.oldHeight = oldRows->height();
        result.newWidth = newRows->width();
        result.newHeight = newRows->height();
    }
    // Rows are matched on the width both pictures have.
    const int common = std::min(result.oldWidth, result.newWidth);
    // The two pictures are read side by side.
    std::vector<uint64_t> oldHashes, newHashes;
    std::string oldError;
    bool oldRead = false;
    std::thread oldReader([&] { oldRead = HashRows(oldPath, common, raw, oldHashes, oldError); });
    const bool newRead = HashRows(newPath, common, raw, newHashes, error);
    oldReader.join();
    if (!oldRead) error = oldError;
    if (!oldRead || !newRead) return std::nullopt;
    const std::vector<RowRun> runs = AlignRows(oldHashes, newHashes);
    oldHashes = {};
    newHashes = {};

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
    auto newOpened = OpenImageRows(newPath, error);
    if (!oldOpened || !newOpened) return std::nullopt;
    // Each picture is decoded on a thread of its own while this one compares
    // and writes the diff picture.
    RowWindow oldWindow(std::make_unique<PrefetchedRows>(std::move(oldOpened))),
        newWindow(std::make_unique<PrefetchedRows>(std::move(newOpened)));
    std::unique_ptr<DiffPicture> diff;
    if (!options.diffPath.empty()) {
        diff = std::make_unique<DiffPicture>(options.diffPath);
        if (!diff->begin(result.newWidth, result.newHeight, removedAt)) {
            error = diff->error();
            return std::nullopt;
        }
    }
    const double maxDelta = MaxColorDelta(options.threshold);
    ChangedRegions regions;
    Origins origins(runs);
    std::vector<uint8_t> changed(std::size_t(result.newWidth));
    std::vector<uint8_t> ignored(std::size_t(result.newWidth));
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
        bool any = false;
        bool anyIgnored = false;
        for (const PixelRect& region : options.ignore) {
            if (y < region.y || y >= region.y + region.height) continue;
            if (!anyIgnored) std::fill(ignored.begin(), ignored.end(), 0);
            anyIgnored = true;
            const int x0 = std::clamp(region.x, 0, result.newWidth);
            const int x1 = std::clamp(region.x + region.width, 0, result.newWidth);
            std::fill(ignored.begin() + x0, ignored.begin() + x1, 1);
        }
        const auto mark = [&](int x) {
            if (anyIgnored && ignored[std::size_t(x)]) return;
            if (!any) std::fill(changed.begin(), changed.end(), 0);
            any = true;
            changed[std::size_t(x)] = 1;
        };
        if (origin.oldY >= 0) {
            if (origin.paired) {
                const uint32_t* oldRow = oldWindow.row(origin.oldY);
                const uint32_t* newRow = newWindow.row(y);
                if (std::memcmp(oldRow, newRow, std::size_t(common) * 4) != 0) {
                    const RowsAround oldAround = oldWindow.around(origin.oldY, common);
                    const RowsAround newAround = newWindow.around(y, common);
                    for (int x = 0; x < common; ++x) {
                        if (oldRow[x] == newRow[x] || std::fabs(ColorDelta(oldRow[x], newRow[x])) <= maxDelta) continue;
                        if (anyIgnored && ignored[std::size_t(x)]) continue;
                        if (Antialiased(oldAround, newAround, x) || Antialiased(newAround, oldAround, x)) continue;
                        mark(x);
                    }
                }
            }
            // Columns the old picture did not have.
            for (int x = common; x < result.newWidth; ++x) mark(x);
        }
        if (any) {
            for (int x = 0; x < result.newWidth;) {
                if (!changed[std::size_t(x)]) {
                    ++x;
                    continue;
                }
                const int start = x;
                while (x < result.newWidth && changed[std::size_t(x)]) ++x;
                result.changedPixels += x - start;
                regions.add(y, start, x);
            }
        }
        if (diff && !diff->put(newWindow.row(y), any ? changed.data() : nullptr, origin.oldY < 0)) {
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
