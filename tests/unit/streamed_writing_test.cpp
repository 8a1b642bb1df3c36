// Rows handed from a capture to an encoder thread: the queue between them,
// and image files written from bands while they still come in.
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "temp_folder.h"

#include "capture/png_in_advance.h"
#include "capture/row_stream.h"
#include "capture/streamed_image_file.h"

namespace kw52 {
namespace {

using test::TempFolder;

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every pixel tells its own place: row in the high half, column in the low.
Picture NumberedPicture(int width, int height) {
    Picture picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) picture.setPixel(x, y, 0xFF000000u | (uint32_t(y) << 10) | uint32_t(x));
    return picture;
}

// Rows [top, top + rows) of `picture` as a band held in a wider buffer of its
// own (stride larger than the picture's rows), as a snapshot's surface is.
PictureBand BandOf(const Picture& picture, int top, int rows) {
    auto buffer = std::make_shared<Picture>(picture.width() + 16, rows, 0xFFABCDEFu);
    buffer->copyRows(0, reinterpret_cast<const unsigned char*>(picture.row(top)), picture.stride(), picture.width(),
                     rows);
    return PictureBand{buffer, reinterpret_cast<const unsigned char*>(buffer->data()), buffer->stride(),
                       picture.width(), rows};
}

TEST(RowStream, HandsOutEveryRowInOrderAcrossBands) {
    const Picture picture = NumberedPicture(5, 23);
    RowStream stream(5, 23, 1000);
    int top = 0;
    for (int rows : {1, 7, 10, 5}) {
        ASSERT_TRUE(stream.put(BandOf(picture, top, rows)));
        top += rows;
    }
    for (int y = 0; y < 23; ++y) {
        const uint32_t* row = stream.next();
        ASSERT_NE(row, nullptr) << y;
        EXPECT_EQ(std::memcmp(row, picture.row(y), picture.stride()), 0) << "row " << y;
    }
    EXPECT_EQ(stream.next(), nullptr);  // nothing past the picture's last row
}

TEST(RowStream, ProducerWaitsForRoomAndTheReaderForRows) {
    const Picture picture = NumberedPicture(4, 400);
    // Room for two bands of ten rows (of stride 20 pixels): the producer
    // must wait for the reader again and again.
    RowStream stream(4, 400, 2 * 10 * 20);
    std::atomic<int> put{0};
    std::thread producer([&] {
        for (int top = 0; top < 400; top += 10)
            if (stream.put(BandOf(picture, top, 10))) ++put;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (put.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(put.load(), 2);  // the queue holds two; the third waits for room
    for (int y = 0; y < 400; ++y) {
        const uint32_t* row = stream.next();
        ASSERT_NE(row, nullptr);
        ASSERT_EQ(row[3], picture.pixel(3, y)) << y;
    }
    producer.join();
    EXPECT_EQ(put.load(), 40);
}

TEST(RowStream, EndsOfEitherSide) {
    const Picture picture = NumberedPicture(4, 30);
    {
        SCOPED_TRACE("the producer fails: the reader gets what came, then nothing");
        RowStream stream(4, 30, 1000);
        ASSERT_TRUE(stream.put(BandOf(picture, 0, 10)));
        std::thread producer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            stream.fail();
        });
        for (int y = 0; y < 10; ++y) ASSERT_NE(stream.next(), nullptr);
        EXPECT_EQ(stream.next(), nullptr);  // waits for the failure, then ends
        producer.join();
        EXPECT_FALSE(stream.put(BandOf(picture, 10, 10)));
    }
    {
        SCOPED_TRACE("the reader leaves: a producer waiting for room is let go");
        RowStream stream(4, 30, 10 * 20);
        ASSERT_TRUE(stream.put(BandOf(picture, 0, 10)));
        std::atomic<bool> answered{false}, answer{true};
        std::thread producer([&] {
            answer = stream.put(BandOf(picture, 10, 10));
            answered = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(answered.load());  // no room: waiting
        stream.abandon();
        producer.join();
        EXPECT_FALSE(answer.load());
    }
    {
        SCOPED_TRACE("a band of another width is refused");
        RowStream stream(4, 30, 1000);
        const Picture wider = NumberedPicture(5, 3);
        EXPECT_FALSE(stream.put(BandOf(wider, 0, 3)));
    }
}

TEST(RowStream, ProducerOnTheMainThreadKeepsTheMainLoopTurningWhileItWaits) {
    const Picture picture = NumberedPicture(4, 200);
    RowStream stream(4, 200, 10 * 20);  // room for one band of ten rows
    int ticks = 0;
    const guint source = g_timeout_add(
        1, [](gpointer data) -> gboolean { return ++*static_cast<int*>(data), G_SOURCE_CONTINUE; }, &ticks);
    std::atomic<bool> wrong{false};
    std::thread reader([&] {
        for (int y = 0; y < 200; ++y) {
            if (y % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const uint32_t* row = stream.next();
            if (!row || row[3] != picture.pixel(3, y)) wrong = true;
        }
    });
    for (int top = 0; top < 200; top += 10) ASSERT_TRUE(stream.put(BandOf(picture, top, 10)));
    reader.join();
    g_source_remove(source);
    EXPECT_FALSE(wrong.load());
    EXPECT_GT(ticks, 0);  // the waits for room turned the main loop
}

// A picture with plain areas and noise, so every encoder has work to do.
Picture MixedPicture() {
    Picture picture(61, 300, Rgb(255, 255, 255));
    picture.fill(0, 40, 61, 100, Rgb(0, 120, 200));
    uint32_t seed = 99;
    for (int y = 180; y < 240; ++y)
        for (int x = 0; x < 61; ++x)
            picture.setPixel(x, y, 0xFF000000u | ((seed = seed * 1664525u + 1013904223u) >> 8));
    return picture;
}

const ImageFormat kFormats[] = {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Gif, ImageFormat::Bmp};

TEST(StreamedImageFile, SameBytesAsWritingTheWholePicture) {
    const Picture picture = MixedPicture();
    TempFolder folder;
    for (const ImageFormat format : kFormats) {
        SCOPED_TRACE(ExtensionFor(format));
        const std::string whole = folder / (std::string("whole") + ExtensionFor(format));
        const std::string streamed = folder / (std::string("streamed") + ExtensionFor(format));
        const Status written = WriteImageFile(picture, whole, format, 90);
        ASSERT_TRUE(written.ok()) << written.error().message;

        StreamedImageFile file(streamed, format, 90);
        ASSERT_TRUE(file.begin(picture.width(), picture.height(), 0xFFFFFFFFu));
        for (int top = 0, rows = 1; top < picture.height(); top += rows, rows = std::min(rows * 3, 128))
            ASSERT_TRUE(file.put(BandOf(picture, top, std::min(rows, picture.height() - top))));
        const Status finished = file.finish(true);
        ASSERT_TRUE(finished.ok()) << finished.error().message;
        EXPECT_EQ(ReadBytes(streamed), ReadBytes(whole));
    }
}

// The window's capture: its rows gathered into a picture and encoded as
// PNG while they come. The PNG must be the picture's, whatever the capture
// did on the way: start again (a page that changed), or end short of the
// picture's last row (those rows keep the background).
TEST(PictureWithPngSink, ItsPngIsThePicturesWhateverTheCaptureDid) {
    const Picture picture = MixedPicture();
    struct Case {
        const char* name;
        bool restarted;
        int rowsPut;
    } cases[] = {
        {"every row", false, picture.height()},
        {"started again half-way", true, picture.height()},
        {"short of the last row", false, picture.height() / 3},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture expected(picture.width(), picture.height(), 0xFFFFFFFFu);
        expected.copyRows(0, reinterpret_cast<const unsigned char*>(picture.data()), picture.stride(), picture.width(),
                          c.rowsPut);
        const std::string whole = folder / "whole.png", advance = folder / "advance.png";
        const Status written = WriteImageFile(expected, whole, ImageFormat::Png, 100);
        ASSERT_TRUE(written.ok()) << written.error().message;

        PictureWithPngSink sink;
        ASSERT_TRUE(sink.begin(picture.width(), picture.height(), 0xFFFFFFFFu));
        if (c.restarted) {
            const Picture other = NumberedPicture(picture.width(), picture.height());
            ASSERT_TRUE(sink.put(BandOf(other, 0, picture.height() / 2)));
            ASSERT_TRUE(sink.restart(picture.width(), picture.height(), 0xFFFFFFFFu));
        }
        for (int top = 0, rows = 1; top < c.rowsPut; top += rows, rows = std::min(rows * 3, 128))
            ASSERT_TRUE(sink.put(BandOf(picture, top, std::min(rows, c.rowsPut - top))));
        std::unique_ptr<PngInAdvance> png = sink.TakePng();
        ASSERT_NE(png, nullptr);
        const Status saved = png->WriteTo(advance);
        ASSERT_TRUE(saved.ok()) << saved.error().message;
        EXPECT_EQ(ReadBytes(advance), ReadBytes(whole));
        ASSERT_NE(sink.picture(), nullptr);
        for (int y = 0; y < picture.height(); ++y)
            ASSERT_EQ(std::memcmp(sink.picture()->row(y), expected.row(y), picture.stride()), 0) << "row " << y;
    }
}

// A capture that fails or is cancelled drops the sink with its encoder
// waiting for rows that will never come: that must end it, not hang.
TEST(PictureWithPngSink, DroppedHalfWayEndsItsEncoder) {
    const Picture picture = MixedPicture();
    for (int rows : {0, 1, picture.height() / 2}) {
        SCOPED_TRACE(rows);
        PictureWithPngSink sink;
        ASSERT_TRUE(sink.begin(picture.width(), picture.height(), 0xFFFFFFFFu));
        if (rows > 0) {
            ASSERT_TRUE(sink.put(BandOf(picture, 0, rows)));
        }
    }
}

TEST(StreamedImageFile, CaptureThatStopsWritesNothing) {
    const Picture picture = MixedPicture();
    TempFolder folder;
    for (const ImageFormat format : kFormats) {
        SCOPED_TRACE(ExtensionFor(format));
        const std::string path = folder / (std::string("page") + ExtensionFor(format));
        std::ofstream(path) << "the old file";
        StreamedImageFile file(path, format, 100);
        ASSERT_TRUE(file.begin(picture.width(), picture.height(), 0xFFFFFFFFu));
        ASSERT_TRUE(file.put(BandOf(picture, 0, 100)));
        const Status finished = file.finish(false);
        EXPECT_TRUE(finished.ok()) << finished.error().message;
        EXPECT_EQ(ReadBytes(path), "the old file");
        EXPECT_EQ(folder.names(), std::vector<std::string>{std::string("page") + ExtensionFor(format)});
        std::filesystem::remove(path);
    }
}

TEST(StreamedImageFile, EncoderFailureStopsTheCaptureWithItsReason) {
    TempFolder folder;
    const Picture picture = NumberedPicture(50, 5000);
    StreamedImageFile file(folder / "missing/page.png", ImageFormat::Png, 100);
    ASSERT_TRUE(file.begin(picture.width(), picture.height(), 0xFFFFFFFFu));
    // The encoder finds out at once and leaves; a band or two may still go in before then.
    bool refused = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int top = 0; !refused && std::chrono::steady_clock::now() < deadline; top = (top + 10) % picture.height())
        refused = !file.put(BandOf(picture, top, 10));
    EXPECT_TRUE(refused);
    const Status finished = file.finish(false);
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().code, ENOENT);
    EXPECT_TRUE(folder.names().empty());
}

}  // namespace
}  // namespace kw52
