// The artwork and sound compiled into the program.
#include <gdkmm/wrap_init.h>
#include <glibmm/init.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/resources.h"

namespace kw52 {
namespace {

class ShellResources : public testing::Test {
protected:
    // Glib and the Gdk wrappers are set up once for the whole suite, before any test loads a
    // pixbuf.
    static void SetUpTestSuite() {
        Glib::init();
        Gdk::wrap_init();
    }
};

TEST_F(ShellResources, BitmapsHaveTheirSizes) {
    struct Case {
        std::string name;
        int width, height;
    };
    std::vector<Case> cases = {
        {"PClose", 11, 10}, {"PCloseS", 16, 16}, {"StartBack", 485, 301}, {"Placeholder", 202, 152}};
    // Four button bases in three looks each, all 49 by 37, bring the list to 16 bitmaps.
    for (const char* base : {"PWeb", "PCam", "PUpdate", "PAbout"})
        for (const char* suffix : {"", "S", "D"}) cases.push_back({std::string(base) + suffix, 49, 37});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pixbuf = LoadBitmap(c.name);
        ASSERT_TRUE(pixbuf);
        EXPECT_EQ(pixbuf->get_width(), c.width);
        EXPECT_EQ(pixbuf->get_height(), c.height);
        EXPECT_FALSE(pixbuf->get_has_alpha());  // opaque, as 24-bit bitmaps
    }
    // An unknown name gives an empty pointer rather than throwing.
    EXPECT_FALSE(LoadBitmap("NoSuchPicture"));
    ASSERT_TRUE(LoadProgramIcon());
    EXPECT_EQ(LoadProgramIcon()->get_width(), 48);
}

TEST_F(ShellResources, LooksDifferFromEachOther) {
    for (const char* base : {"PWeb", "PCam", "PUpdate", "PAbout"}) {
        const auto normal = LoadResourceBytes(std::string("/kw52/bitmaps/") + base + ".png");
        const auto hover = LoadResourceBytes(std::string("/kw52/bitmaps/") + base + "S.png");
        const auto pressed = LoadResourceBytes(std::string("/kw52/bitmaps/") + base + "D.png");
        ASSERT_FALSE(normal.empty());
        // The raw resource bytes are compared, normal with hover and hover with pressed; normal
        // and pressed are not compared with each other.
        EXPECT_NE(normal, hover) << base;
        EXPECT_NE(hover, pressed) << base;
    }
}

TEST_F(ShellResources, ShutterIsAShortPcmWave) {
    const auto wav = LoadResourceBytes(kShutterSoundPath);
    // Forty-four bytes is the plain RIFF WAVE header that the fixed offsets below read.
    ASSERT_GE(wav.size(), 44u);
    // Fields are little-endian: u16 joins two bytes, and u32 joins two u16 values with the higher
    // one shifted by 16.
    auto u16 = [&](size_t at) { return wav[at] | wav[at + 1] << 8; };
    auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(wav.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(u16(20), 1);       // PCM
    EXPECT_EQ(u16(22), 1);       // mono
    EXPECT_EQ(u32(24), 22050u);  // samples per second
    EXPECT_EQ(u16(34), 8);       // bits per sample
    EXPECT_EQ(std::memcmp(wav.data() + 36, "data", 4), 0);
    // The data chunk's size must equal everything after the header, so the file holds no other
    // chunk.
    EXPECT_EQ(u32(40), wav.size() - 44);
    // At 22050 one-byte samples per second, about 9320 bytes is (9320 - 44) / 22050, roughly 0.42
    // seconds of sound.
    EXPECT_NEAR(double(wav.size()), 9320.0, 400.0);
    // A click: loud at the start, silent (128) at the end.
    int peak = 0;
    // Eight-bit samples are unsigned around 128, so the peak is the largest distance from 128 in
    // the first 500 samples.
    for (size_t i = 44; i < 44 + 500; ++i) peak = std::max(peak, std::abs(int(wav[i]) - 128));
    EXPECT_GT(peak, 60);
    EXPECT_EQ(wav.back(), 128);
    // An unknown resource path gives empty bytes rather than an error.
    EXPECT_TRUE(LoadResourceBytes("/kw52/none").empty());
}

}  // namespace
}  // namespace kw52
