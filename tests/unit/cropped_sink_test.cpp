// The sink that keeps a rectangle of a picture drawn whole: rows and
// columns outside it dropped, a rectangle reaching out of the picture cut,
// and a restart keeping the same rectangle.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "capture/cropped_sink.h"

namespace kw52 {
namespace {

// Keeps what it is given, one value a pixel.
struct Kept : PictureSink {
    int width = 0, height = 0, begins = 0;
    std::vector<uint32_t> pixels;
    bool begin(int w, int h, uint32_t) override {
        width = w, height = h, ++begins;
        pixels.clear();
        return true;
    }
    bool restart(int w, int h, uint32_t background) override { return begin(w, h, background); }
    bool put(PictureBand band) override {
        for (int y = 0; y < band.rows; ++y) pixels.insert(pixels.end(), band.row(y), band.row(y) + band.width);
        return true;
    }
};

// A picture of `width` x `height` whose pixel (x, y) is y * 1000 + x, put in bands of `rows`.
void Draw(PictureSink& sink, int width, int height, int rows) {
    auto picture = std::make_shared<Picture>(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) picture->row(y)[x] = uint32_t(y * 1000 + x);
    for (int top = 0; top < height; top += rows) {
        PictureBand band = PictureBand::Of(picture);
        band.data += std::size_t(top) * band.stride;
        band.rows = std::min(rows, height - top);
        ASSERT_TRUE(sink.put(band));
    }
}

TEST(CroppedSink, KeepsTheRectangleWhateverTheBands) {
    const struct {
        PictureRect rect;
        int bandRows;
        PictureRect kept;
    } cases[] = {
        {{3, 5, 4, 6}, 1, {3, 5, 4, 6}},
        {{3, 5, 4, 6}, 4, {3, 5, 4, 6}},
        {{3, 5, 4, 6}, 20, {3, 5, 4, 6}},
        {{-2, -3, 5, 5}, 3, {0, 0, 3, 2}},     // out at the top left
        {{8, 15, 10, 10}, 7, {8, 15, 2, 5}},   // out at the bottom right
    };
    for (const auto& c : cases) {
        Kept kept;
        CroppedSink sink(kept, c.rect);
        ASSERT_TRUE(sink.begin(10, 20, 0));
        Draw(sink, 10, 20, c.bandRows);
        ASSERT_EQ(kept.width, c.kept.width);
        ASSERT_EQ(kept.height, c.kept.height);
        ASSERT_EQ(kept.pixels.size(), std::size_t(c.kept.width * c.kept.height));
        for (int y = 0; y < c.kept.height; ++y)
            for (int x = 0; x < c.kept.width; ++x)
                EXPECT_EQ(kept.pixels[y * c.kept.width + x], uint32_t((c.kept.y + y) * 1000 + c.kept.x + x));
    }
}

TEST(CroppedSink, ARectangleOutsideThePictureRefusesToBegin) {
    Kept kept;
    CroppedSink sink(kept, PictureRect{20, 0, 5, 5});
    EXPECT_FALSE(sink.begin(10, 20, 0));
    EXPECT_EQ(kept.begins, 0);
    // A restart (the page changed) begins the same rectangle anew.
    CroppedSink again(kept, PictureRect{1, 1, 2, 2});
    ASSERT_TRUE(again.begin(10, 20, 0));
    Draw(again, 10, 20, 5);
    ASSERT_TRUE(again.restart(10, 20, 0));
    Draw(again, 10, 20, 3);
    EXPECT_EQ(kept.pixels, (std::vector<uint32_t>{1001, 1002, 2001, 2002}));
}

}  // namespace
}  // namespace kw52
