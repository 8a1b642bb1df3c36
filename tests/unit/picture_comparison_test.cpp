// Comparing pictures after aligning their rows: small synthetic pictures
// written to files (white pages with bars of different lengths, so that
// most rows are identical blanks and a few are distinct), compared as
// kw52-snap --compare does; the row alignment on its own; the readers of
// each format; the diff picture.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "temp_folder.h"

#include "capture/image_file_writer.h"
#include "compare/changed_regions.h"
#include "compare/diff_picture.h"
#include "compare/image_rows.h"
#include "compare/picture_comparison.h"
#include "compare/row_alignment.h"

namespace kw52 {

void PrintTo(const RowBand& band, std::ostream* os) { *os << "{y " << band.y << ", height " << band.height << "}"; }
void PrintTo(const PixelRect& r, std::ostream* os) {
    *os << "{" << r.x << "," << r.y << " " << r.width << "x" << r.height << "}";
}
void PrintTo(const RowRun& run, std::ostream* os) {
    *os << "{old " << run.oldY << "+" << run.oldRows << ", new " << run.newY << "+" << run.newRows << "}";
}

namespace {

using test::TempFolder;

constexpr int kWidth = 80, kHeight = 240;
constexpr uint32_t kWhite = 0xFFFFFFFFu, kDark = 0xFF202020u, kRed = 0xFFD02020u, kGreen = 0xFF20A040u;

// A white page with a 3-px dark bar every 12 rows, each bar of its own
// length: the rows between bars are all alike.
Picture Page(int width = kWidth, int height = kHeight) {
    Picture picture(width, height, kWhite);
    for (int y = 0; y < height; y += 12) picture.fill(0, y, (y * 7) % 60 + 10, 3, kDark);
    return picture;
}

// `picture` with `rows` rows of `colour` inserted at y.
Picture Inserted(const Picture& picture, int y, int rows, uint32_t colour) {
    Picture out(picture.width(), picture.height() + rows, colour);
    for (int r = 0; r < picture.height(); ++r)
        out.copyRows(r < y ? r : r + rows, reinterpret_cast<const unsigned char*>(picture.row(r)), picture.stride(),
                     picture.width(), 1);
    return out;
}

// `picture` without rows [y, y + rows).
Picture Removed(const Picture& picture, int y, int rows) {
    Picture out(picture.width(), picture.height() - rows);
    for (int r = 0; r < out.height(); ++r)
        out.copyRows(r, reinterpret_cast<const unsigned char*>(picture.row(r < y ? r : r + rows)), picture.stride(),
                     picture.width(), 1);
    return out;
}

Picture WithBlock(Picture picture, int x, int y, int w, int h, uint32_t colour = kRed) {
    picture.fill(x, y, w, h, colour);
    return picture;
}

Picture Cropped(const Picture& picture, int width) {
    Picture out(width, picture.height());
    for (int r = 0; r < picture.height(); ++r)
        out.copyRows(r, reinterpret_cast<const unsigned char*>(picture.row(r)), picture.stride(), picture.width(), 1);
    return out;
}

// A black square clear of the bars; `edge` draws a one-pixel column of `edgeColour` at x.
Picture Square(int edgeX = -1, uint32_t edgeColour = 0) {
    Picture picture = Page();
    picture.fill(50, 100, 10, 20, 0xFF000000u);
    if (edgeX >= 0) picture.fill(edgeX, 100, 1, 20, edgeColour);
    return picture;
}

struct Case {
    const char* name;
    std::function<Picture()> before, after;
    CompareOptions options;
    bool same;
    std::vector<RowBand> inserted, removed;
    std::vector<PixelRect> changed;
    long long changedPixels;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Compare : public testing::TestWithParam<Case> {};

TEST_P(Compare, FindsWhatChanged) {
    const Case& c = GetParam();
    TempFolder folder;
    ASSERT_TRUE(WriteImageFile(c.before(), folder / "old.png", ImageFormat::Png, 100));
    ASSERT_TRUE(WriteImageFile(c.after(), folder / "new.png", ImageFormat::Png, 100));
    std::string error;
    // With and without the diff picture: the second reads fewer rows.
    for (const bool withDiff : {false, true}) {
        CompareOptions options = c.options;
        if (withDiff) options.diffPath = folder / "diff.png";
        const auto result = ComparePictureFiles(folder / "old.png", folder / "new.png", options, error);
        ASSERT_TRUE(result) << error;
        EXPECT_EQ(result->same(), c.same);
        EXPECT_EQ(result->inserted, c.inserted);
        EXPECT_EQ(result->removed, c.removed);
        EXPECT_EQ(result->changed, c.changed);
        EXPECT_EQ(result->changedPixels, c.changedPixels);
        // The diff picture is written when the pictures differ, and only then.
        if (withDiff) {
            EXPECT_EQ(std::filesystem::exists(options.diffPath), !c.same);
        }
    }
}

CompareOptions Ignoring(std::vector<PixelRect> regions) {
    CompareOptions options;
    options.ignore = std::move(regions);
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, Compare,
    testing::Values(
        Case{"Identical", [] { return Page(); }, [] { return Page(); }, {}, true, {}, {}, {}, 0},
        Case{"BlockChanged",
             [] { return Page(); },
             [] { return WithBlock(Page(), 20, 100, 10, 8); },
             {},
             false,
             {},
             {},
             {{20, 100, 10, 8}},
             80},
        // Everything below the band moved down 30 rows and is not changed;
        // the block is found where it is in the new picture.
        Case{"BandInsertedAndBlockBelow",
             [] { return Page(); },
             [] { return WithBlock(Inserted(Page(), 20, 30, kGreen), 20, 150, 10, 8); },
             {},
             false,
             {{20, 30}},
             {},
             {{20, 150, 10, 8}},
             80},
        Case{"BandRemoved",
             [] { return Page(); },
             [] { return Removed(Page(), 48, 15); },
             {},
             false,
             {},
             {{48, 15}},
             {},
             0},
        // A block changed above a removed band: the blank rows removed are
        // not mistaken for the changed ones.
        Case{"BlockAboveRemovedBand",
             [] { return Page(); },
             [] { return Removed(WithBlock(Page(), 40, 30, 6, 5), 144, 15); },
             {},
             false,
             {},
             {{144, 15}},
             {{40, 30, 6, 5}},
             30},
        // Wider and taller: the new columns changed on every old row, the
        // rows below are inserted.
        Case{"WiderAndTaller",
             [] { return Page(); },
             [] { return Inserted(Page(kWidth + 10, kHeight), kHeight, 20, kGreen); },
             {},
             false,
             {{kHeight, 20}},
             {},
             {{kWidth, 0, 10, kHeight}},
             10 * kHeight},
        Case{"Narrower", [] { return Page(); }, [] { return Cropped(Page(), kWidth - 10); }, {}, false, {}, {}, {}, 0},
        // A grey column beside the square's edge is anti-aliasing; the same
        // column alone on white is a line drawn.
        Case{"AntialiasedEdge",
             [] { return Square(); },
             [] { return Square(60, 0xFF808080u); },
             {},
             true,
             {},
             {},
             {},
             0},
        Case{"LineDrawn",
             [] { return Square(); },
             [] { return Square(70, 0xFF808080u); },
             {},
             false,
             {},
             {},
             {{70, 100, 1, 20}},
             20},
        Case{"BelowThreshold",
             [] { return Page(); },
             [] { return WithBlock(Page(), 20, 100, 10, 8, 0xFFFDFDFDu); },
             {},
             true,
             {},
             {},
             {},
             0},
        Case{"IgnoredRegion",
             [] { return Page(); },
             [] { return WithBlock(WithBlock(Page(), 20, 100, 10, 8), 50, 200, 5, 5); },
             Ignoring({{15, 95, 20, 20}}),
             false,
             {},
             {},
             {{50, 200, 5, 5}},
             25},
        Case{"AllIgnored",
             [] { return Page(); },
             [] { return WithBlock(Page(), 20, 100, 10, 8); },
             Ignoring({{0, 100, kWidth, 8}}),
             true,
             {},
             {},
             {},
             0}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Pictures of one size whose rows moved (a band inserted near the top
// pushes the page's end out of the picture): first read in step on the
// guess that nothing moved, which is given up when most rows differ
// (1,200 rows) or found wrong by the alignment (240 rows), then compared
// again after the alignment.
TEST(CompareSameSize, RowsThatMovedAreFoundAfterTheGuess) {
    for (const int height : {kHeight, 1200}) {
        SCOPED_TRACE(height);
        TempFolder folder;
        const Picture inserted = Inserted(Page(kWidth, height), 20, 30, kGreen);
        Picture after(kWidth, height);
        for (int y = 0; y < height; ++y)
            after.copyRows(y, reinterpret_cast<const unsigned char*>(inserted.row(y)), inserted.stride(), kWidth, 1);
        ASSERT_TRUE(WriteImageFile(Page(kWidth, height), folder / "old.png", ImageFormat::Png, 100));
        ASSERT_TRUE(WriteImageFile(after, folder / "new.png", ImageFormat::Png, 100));
        CompareOptions options;
        options.diffPath = folder / "diff.png";
        std::string error;
        const auto result = ComparePictureFiles(folder / "old.png", folder / "new.png", options, error);
        ASSERT_TRUE(result) << error;
        EXPECT_EQ(result->inserted, (std::vector<RowBand>{{20, 30}}));
        // The 30 rows pushed out at the end (blank rows there make their
        // place a few rows uncertain).
        ASSERT_EQ(result->removed.size(), 1u);
        EXPECT_EQ(result->removed[0].height, 30);
        EXPECT_GE(result->removed[0].y, height - 45);
        EXPECT_LE(result->removed[0].y, height - 30);
        EXPECT_EQ(result->changed, std::vector<PixelRect>{});
        EXPECT_TRUE(std::filesystem::exists(options.diffPath));
    }
}

// Taller than libpng's own limit of 1,000,000 rows, read and written.
TEST(CompareSameSize, PicturesOfAMillionRows) {
    TempFolder folder;
    constexpr int kRows = 1'000'000, kNarrow = 8;
    Picture before(kNarrow, kRows, kWhite);
    for (int y = 0; y < kRows; y += 7) before.fill(0, y, 1 + y % kNarrow, 1, kDark);
    ASSERT_TRUE(WriteImageFile(before, folder / "old.png", ImageFormat::Png, 100));
    ASSERT_TRUE(WriteImageFile(Inserted(before, 500'000, 120, kGreen), folder / "new.png", ImageFormat::Png, 100));
    CompareOptions options;
    options.diffPath = folder / "diff.png";
    std::string error;
    const auto result = ComparePictureFiles(folder / "old.png", folder / "new.png", options, error);
    ASSERT_TRUE(result) << error;
    EXPECT_EQ(result->inserted, (std::vector<RowBand>{{500'000, 120}}));
    EXPECT_EQ(result->changedPixels, 0);
    auto diff = OpenImageRows(options.diffPath, error);
    ASSERT_TRUE(diff) << error;
    EXPECT_EQ(diff->height(), kRows + 120);
}

// The alignment of row hashes alone: many equal rows (0) around a few
// distinct ones.
struct AlignCase {
    const char* name;
    std::vector<uint64_t> before, after;
    std::vector<RowRun> runs;
};

void PrintTo(const AlignCase& c, std::ostream* os) { *os << c.name; }

class Align : public testing::TestWithParam<AlignCase> {};

TEST_P(Align, MatchesRowsInOrder) { EXPECT_EQ(AlignRows(GetParam().before, GetParam().after), GetParam().runs); }

std::vector<uint64_t> Blank(int n) { return std::vector<uint64_t>(std::size_t(n), 0); }
std::vector<uint64_t> operator+(std::vector<uint64_t> a, const std::vector<uint64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(Rows, Align,
                         testing::Values(AlignCase{"Same", {1, 0, 0, 2}, {1, 0, 0, 2}, {}},
                                         AlignCase{"Inserted", {1, 0, 0, 2}, {1, 0, 7, 7, 0, 2}, {{2, 0, 2, 2}}},
                                         // Blank rows removed and changed rows inserted far apart are one
                                         // place that changed.
                                         AlignCase{"ChangedAmongBlanks",
                                                   std::vector<uint64_t>{1} + Blank(50) + std::vector<uint64_t>{2},
                                                   std::vector<uint64_t>{1} + Blank(30) +
                                                       std::vector<uint64_t>{9, 9, 9} + Blank(17) +
                                                       std::vector<uint64_t>{2},
                                                   {{31, 3, 31, 3}}},
                                         // Nothing in common: one run of changed rows.
                                         AlignCase{"AllDifferent", {1, 2, 3}, {4, 5}, {{0, 3, 0, 2}}},
                                         // Far too many edits for Myers' search: split at the rows that
                                         // occur once on each side.
                                         AlignCase{"SplitAtUniqueRows",
                                                   [] {
                                                       std::vector<uint64_t> rows;
                                                       for (int i = 0; i < 6000; ++i)
                                                           rows.push_back(i == 3000 ? 5 : 1000 + i);
                                                       return rows;
                                                   }(),
                                                   [] {
                                                       std::vector<uint64_t> rows;
                                                       for (int i = 0; i < 6000; ++i)
                                                           rows.push_back(i == 3000 ? 5 : 100000 + i);
                                                       return rows;
                                                   }(),
                                                   {{0, 3000, 0, 3000}, {3001, 2999, 3001, 2999}}}),
                         [](const testing::TestParamInfo<AlignCase>& info) { return std::string(info.param.name); });

// Every format reads back as the picture written (JPEG within a few
// levels), and the lossless ones compare as the same picture.
TEST(CompareFormats, ReadsEachFormat) {
    TempFolder folder;
    const Picture picture = WithBlock(Page(), 30, 60, 20, 20, kGreen);
    ASSERT_TRUE(WriteImageFile(picture, folder / "page.png", ImageFormat::Png, 100));
    const auto channels = [](uint32_t a, uint32_t b) {
        int most = 0;
        for (int shift : {0, 8, 16})
            most = std::max(most, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
        return most;
    };
    for (const auto& [name, format, tolerance] :
         {std::tuple{"page.png", ImageFormat::Png, 0}, std::tuple{"page.bmp", ImageFormat::Bmp, 0},
          std::tuple{"page.webp", ImageFormat::Webp, 0}, std::tuple{"page.jpg", ImageFormat::Jpeg, 48}}) {
        ASSERT_TRUE(WriteImageFile(picture, folder / name, format, 100));
        std::string error;
        auto rows = OpenImageRows(folder / name, error);
        ASSERT_TRUE(rows) << error;
        ASSERT_EQ(rows->width(), kWidth);
        ASSERT_EQ(rows->height(), kHeight);
        std::vector<uint32_t> row(kWidth);
        int worst = 0;
        for (int y = 0; y < kHeight; ++y) {
            ASSERT_TRUE(rows->next(row.data())) << rows->error();
            for (int x = 0; x < kWidth; ++x) worst = std::max(worst, channels(row[x], picture.pixel(x, y)));
        }
        EXPECT_LE(worst, tolerance) << name;
        if (tolerance > 0) continue;
        const auto result = ComparePictureFiles(folder / "page.png", folder / name, {}, error);
        ASSERT_TRUE(result) << error;
        EXPECT_TRUE(result->same()) << name;
    }
}

TEST(CompareFormats, RefusesWhatItCannotRead) {
    TempFolder folder;
    ASSERT_TRUE(WriteImageFile(Page(), folder / "page.png", ImageFormat::Png, 100));
    std::FILE* text = std::fopen((folder / "text.png").c_str(), "w");
    std::fputs("not a picture", text);
    std::fclose(text);
    // A PNG cut off halfway: its header reads, its rows do not.
    std::FILE* whole = std::fopen((folder / "page.png").c_str(), "rb");
    std::vector<char> bytes(1 << 20);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), whole));
    std::fclose(whole);
    std::FILE* cut = std::fopen((folder / "cut.png").c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size() / 2, cut);
    std::fclose(cut);
    for (const char* name : {"text.png", "cut.png", "missing.png"}) {
        std::string error;
        EXPECT_FALSE(ComparePictureFiles(folder / "page.png", folder / name, {}, error)) << name;
        EXPECT_NE(error.find(name), std::string::npos) << error;
    }
}

// The diff picture: changed pixels red, inserted rows marked green at the
// left edge, the place of removed rows blue at the right edge, the rest
// faded (lighter than the original).
TEST(CompareDiffPicture, MarksEachKindOfChange) {
    TempFolder folder;
    const Picture after = Removed(WithBlock(Inserted(Page(), 20, 30, kGreen), 40, 150, 10, 8), 200, 15);
    ASSERT_TRUE(WriteImageFile(Page(), folder / "old.png", ImageFormat::Png, 100));
    ASSERT_TRUE(WriteImageFile(after, folder / "new.png", ImageFormat::Png, 100));
    CompareOptions options;
    options.diffPath = folder / "diff.png";
    std::string error;
    const auto result = ComparePictureFiles(folder / "old.png", folder / "new.png", options, error);
    ASSERT_TRUE(result) << error;
    ASSERT_EQ(result->removed.size(), 1u);
    auto rows = OpenImageRows(options.diffPath, error);
    ASSERT_TRUE(rows) << error;
    ASSERT_EQ(rows->width(), after.width());
    ASSERT_EQ(rows->height(), after.height());
    std::vector<std::vector<uint32_t>> diff(std::size_t(rows->height()), std::vector<uint32_t>(std::size_t(kWidth)));
    for (auto& row : diff) ASSERT_TRUE(rows->next(row.data()));
    EXPECT_EQ(diff[150][45], kDiffChanged);
    EXPECT_EQ(diff[25][2], kDiffInserted);
    EXPECT_NE(diff[60][2], kDiffInserted);
    // The removed rows' place, 30 rows lower in the new picture.
    const int removedAt = result->removed[0].y + 30;
    EXPECT_EQ(diff[std::size_t(removedAt)][kWidth - 2], kDiffRemoved);
    EXPECT_EQ(diff[std::size_t(removedAt)][kWidth / 2], kDiffRemoved);
    EXPECT_NE(diff[100][kWidth - 2], kDiffRemoved);
    // A dark bar faded: lighter, still grey.
    const uint32_t bar = diff[36][2];
    EXPECT_GT(bar & 0xFF, kDark & 0xFF);
    EXPECT_LT(bar & 0xFF, 0xF0u);
}

// Differing pixels grouped into rectangles: pixels within the gap (8 px)
// join, pixels farther apart do not, and regions that grow into each other
// after they were apart become one.
TEST(CompareRegions, GroupsNearPixels) {
    const struct {
        const char* name;
        std::vector<std::array<int, 3>> runs;  // y, x0, x1
        std::vector<PixelRect> regions;
    } cases[] = {
        {"one block", {{10, 5, 15}, {11, 5, 15}, {12, 5, 15}}, {{5, 10, 10, 3}}},
        {"apart across", {{10, 0, 5}, {10, 20, 25}}, {{0, 10, 5, 1}, {20, 10, 5, 1}}},
        {"within the gap across", {{10, 0, 5}, {10, 12, 15}}, {{0, 10, 15, 1}}},
        {"apart down", {{10, 0, 5}, {30, 0, 5}}, {{0, 10, 5, 1}, {0, 30, 5, 1}}},
        {"within the gap down", {{10, 0, 5}, {18, 0, 5}}, {{0, 10, 5, 9}}},
        // Two columns of pixels that are far apart until a row joins them.
        {"joined below", {{0, 0, 2}, {0, 40, 42}, {1, 0, 2}, {1, 40, 42}, {2, 0, 42}}, {{0, 0, 42, 3}}},
        // A region closed (nothing within the gap below it) that a later
        // one, started beside it, grows back into.
        {"grown back", {{0, 0, 4}, {5, 40, 44}, {10, 10, 44}}, {{0, 0, 44, 11}}},
        {"closed for good", {{0, 0, 4}, {20, 0, 4}, {40, 0, 4}}, {{0, 0, 4, 1}, {0, 20, 4, 1}, {0, 40, 4, 1}}},
    };
    for (const auto& c : cases) {
        ChangedRegions regions;
        for (const auto& [y, x0, x1] : c.runs) regions.add(y, x0, x1);
        EXPECT_EQ(regions.finish(), c.regions) << c.name;
    }
}

TEST(CompareWords, SaysWhatChanged) {
    Comparison c;
    c.oldWidth = c.newWidth = 1000;
    c.oldHeight = 20000;
    c.newHeight = 20120;
    EXPECT_EQ(DescribeComparison(c), "no change");
    c.inserted = {{2000, 120}};
    c.changed = {{10, 9000, 50, 50}};
    EXPECT_EQ(DescribeComparison(c), "120 px inserted at 2,000; 1 region changed");
    c.removed = {{15000, 40}};
    c.changed.push_back({10, 12000, 5, 5});
    EXPECT_EQ(DescribeComparison(c), "120 px inserted at 2,000; 40 px removed at 15,000; 2 regions changed");
}

}  // namespace
}  // namespace kw52
