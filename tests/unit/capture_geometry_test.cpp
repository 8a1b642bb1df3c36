#include <gtest/gtest.h>
#include <vector>

#include "capture/capture_geometry.h"
#include "capture/scrollbar_strip.h"
#include "platform/picture.h"

namespace kw52 {
namespace {

TEST(DocumentHeight, NeverLosesTheBottomOfThePage) {
    const struct {
        const char* name;
        PageMetrics m;
        int height;
    } cases[] = {
        // body scroll, body offset, body client, doc scroll, doc offset, doc client
        {"plain page", {5000, 5000, 5000, 5000, 5000, 768}, 5000},
        {"body margins", {5000, 5000, 5000, 5016, 5016, 768}, 5016},
        {"body border", {5000, 5004, 5000, 5004, 5004, 768}, 5004},
        {"shorter than the view", {300, 300, 300, 768, 300, 768}, 300},
        {"content overflowing the root", {900, 900, 900, 4000, 900, 768}, 4000},
        {"no body", {0, 0, 0, 768, 0, 768}, 0},
        {"fractional", {100.4, 100.4, 100.4, 768, 100.4, 768}, 101},
    };
    for (const auto& c : cases) EXPECT_EQ(DocumentHeight(c.m), c.height) << c.name;
}

TEST(DocumentHeight, QuirksModeCountsTheViewOnce) {
    // Without a DOCTYPE the body scrolls the page and its client height is
    // the view's: 32,907 px must not become 2 x 32,907 - 768.
    const struct {
        const char* name;
        PageMetrics m;
        int height;
    } cases[] = {
        // body scroll, body offset, body client, doc scroll, doc offset, doc client
        {"tall page", {32907, 32907, 768, 32907, 32907, 768}, 32907},
        {"body margins", {5016, 5000, 768, 5016, 5016, 768}, 5016},
        {"shorter than the view", {768, 300, 768, 768, 300, 768}, 300},
    };
    for (auto c : cases) {
        c.m.quirks = true;
        EXPECT_EQ(DocumentHeight(c.m), c.height) << c.name;
        c.m.quirks = false;
        if (c.height > 768) {
            EXPECT_NE(DocumentHeight(c.m), c.height) << c.name << ": the standards formula differs";
        }
    }
}

TEST(PlanPicture, WidthLeavesOutTheBarUnlessKept) {
    const struct {
        CaptureOptions options;
        int width, height, pageWidth;
    } cases[] = {
        {{false, false}, 1008, 5000, 1008},
        {{true, false}, 1024, 5000, 1008},
        {{false, true}, 1008, 5013, 1008},
        {{true, true}, 1024, 5013, 1008},
    };
    for (const auto& c : cases) {
        const PictureSize size = PlanPicture(1024, 5000, c.options);
        EXPECT_EQ(size.width, c.width);
        EXPECT_EQ(size.height, c.height);
        EXPECT_EQ(size.pageWidth, c.pageWidth);
        EXPECT_EQ(size.pageHeight, 5000);
    }
}

TEST(ParseCssColor, ReadsRgbAndSkipsTransparent) {
    EXPECT_EQ(ParseCssColor("rgb(255, 0, 16)"), 0xFFFF0010u);
    EXPECT_EQ(ParseCssColor("rgba(1, 2, 3, 0.5)"), 0xFF010203u);
    EXPECT_EQ(ParseCssColor("rgba(0, 0, 0, 0)"), std::nullopt);
    EXPECT_EQ(ParseCssColor(""), std::nullopt);
    EXPECT_EQ(ParseCssColor("transparent"), std::nullopt);
}

TEST(ParsePageMetrics, ReadsTheScriptsAnswer) {
    const auto m = ParsePageMetrics("\"5000|5002|4998|5016|5016|768|1024|768|rgb(0, 0, 255)\"");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->bodyScrollHeight, 5000);
    EXPECT_EQ(m->bodyOffsetHeight - m->bodyClientHeight, 4);
    EXPECT_EQ(m->documentScrollHeight, 5016);
    EXPECT_EQ(m->viewWidth, 1024);
    EXPECT_EQ(m->viewHeight, 768);
    EXPECT_EQ(m->background, 0xFF0000FFu);
    // No readable background: white.
    EXPECT_EQ(ParsePageMetrics("\"1|1|1|1|1|1|1|1|\"")->background, 0xFFFFFFFFu);
    EXPECT_EQ(ParsePageMetrics("\"1|2|3\""), std::nullopt);
    EXPECT_EQ(ParsePageMetrics("\"a|1|1|1|1|1|1|1|x\""), std::nullopt);
    EXPECT_EQ(ParsePageMetrics("null"), std::nullopt);
    EXPECT_FALSE(m->quirks);
    EXPECT_TRUE(ParsePageMetrics("\"1|1|1|1|1|1|1|1||1\"")->quirks);
    EXPECT_FALSE(ParsePageMetrics("\"1|1|1|1|1|1|1|1||0\"")->quirks);
}

TEST(ScrollbarStrip, TrackAroundAThumbThatFillsIt) {
    Picture picture(30, 40, 0xFF123456u);
    PaintScrollbarStrip(picture, 14, 16);
    EXPECT_EQ(picture.pixel(13, 0), 0xFF123456u);  // the page is untouched
    EXPECT_EQ(picture.pixel(14, 0), kScrollbarTrack);
    EXPECT_EQ(picture.pixel(29, 39), kScrollbarTrack);
    EXPECT_EQ(picture.pixel(15, 20), kScrollbarTrack);
    EXPECT_EQ(picture.pixel(16, 2), kScrollbarThumb);
    EXPECT_EQ(picture.pixel(27, 37), kScrollbarThumb);
    EXPECT_EQ(picture.pixel(28, 37), kScrollbarTrack);
}

TEST(ScrollbarStrip, BandsPaintedOneByOneMatchTheWholePicture) {
    // Splits that put band edges inside the thumb's inset rows at both ends.
    const std::vector<std::vector<int>> splits = {{40}, {1, 1, 38}, {2, 36, 2}, {3, 30, 6, 1}, {39, 1}};
    Picture whole(30, 40, 0xFF123456u);
    PaintScrollbarStrip(whole, 14, 16);
    for (const auto& split : splits) {
        int top = 0;
        for (int rows : split) {
            Picture band(30, rows, 0xFF123456u);
            PaintScrollbarStrip(band, 14, 16, top, 40);
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < 30; ++x)
                    ASSERT_EQ(band.pixel(x, y), whole.pixel(x, top + y)) << "row " << top + y << " column " << x;
            top += rows;
        }
    }
}

TEST(ScalePicture, AveragesWhatEachPixelCovers) {
    Picture source(4, 4, Rgb(0, 0, 0));
    source.fill(0, 0, 2, 4, Rgb(200, 100, 0));  // left half
    source.setPixel(3, 3, Rgb(255, 255, 255));
    const Picture half = ScalePicture(source, 2, 2);
    EXPECT_EQ(half.pixel(0, 0), Rgb(200, 100, 0));
    EXPECT_EQ(half.pixel(1, 0), Rgb(0, 0, 0));
    EXPECT_EQ(half.pixel(1, 1), Rgb(64, 64, 64));  // one white pixel in four, rounded
    const Picture doubled = ScalePicture(source, 8, 8);
    EXPECT_EQ(doubled.pixel(7, 7), Rgb(255, 255, 255));
    EXPECT_EQ(doubled.pixel(0, 7), Rgb(200, 100, 0));
    const Picture tall = ScalePicture(Picture(10, 100000, Rgb(1, 2, 3)), 1, 3);
    EXPECT_EQ(tall.pixel(0, 2), Rgb(1, 2, 3));
}

}  // namespace
}  // namespace kw52
