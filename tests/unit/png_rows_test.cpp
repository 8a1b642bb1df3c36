// PNG files read row by row: those of the usual layout (8-bit RGB or RGBA,
// not interlaced) by the reader that inflates them itself, the others by
// libpng. Each layout and each of the five row filters is written with
// libpng and must read back as the pixels written; damaged files fail with
// an error, whichever row the damage is in.
#include <csetjmp>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include "temp_folder.h"

#include "compare/image_rows.h"
#include "compare/picture_comparison.h"

namespace kw52 {
namespace {

using test::TempFolder;

constexpr int kWidth = 67, kHeight = 90;

// A pixel of the test picture: varied enough that every filter has work,
// with runs of the same colour and a transparent corner.
uint32_t PixelAt(int x, int y) {
    const uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
    const uint32_t rgb = (y / 8) % 3 == 0 ? 0x00F0F0F0u : (h * 2654435761u) >> 8;
    const uint32_t alpha = x < 10 && y < 10 ? 0x40u : 0xFFu;
    return alpha << 24 | (rgb & 0xFFFFFFu);
}

struct Layout {
    const char* name;
    int colourType, bitDepth, interlace, filters;
    bool colourKey;  // a tRNS colour key: white is transparent
};

// The picture as the layout can hold it, in 0xAARRGGBB.
uint32_t Expected(const Layout& layout, int x, int y) {
    const uint32_t p = PixelAt(x, y);
    const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    switch (layout.colourType) {
        case PNG_COLOR_TYPE_GRAY: return 0xFF000000u | g << 16 | g << 8 | g;
        case PNG_COLOR_TYPE_PALETTE: return 0xFF000000u | (g & 0xC0) << 16 | (g & 0xC0) << 8 | (g & 0xC0);
        case PNG_COLOR_TYPE_RGB:
            return (layout.colourKey && (p & 0xFFFFFF) == 0xF0F0F0 ? 0u : 0xFF000000u) | (p & 0xFFFFFF);
        default: return p;
    }
    (void)r, (void)b;
}

bool WritePng(const std::string& path, const Layout& layout) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_filter(png, 0, layout.filters);
    png_set_IHDR(png, info, kWidth, kHeight, layout.bitDepth, layout.colourType, layout.interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette(4);
    for (int i = 0; i < 4; ++i) palette[i] = {png_byte(i * 0x40), png_byte(i * 0x40), png_byte(i * 0x40)};
    if (layout.colourType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette.data(), 4);
    png_color_16 key{};
    key.red = key.green = key.blue = layout.bitDepth == 16 ? 0xF0F0 : 0xF0;
    if (layout.colourKey) png_set_tRNS(png, info, nullptr, 0, &key);
    png_write_info(png, info);
    const int channels = layout.colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                         : layout.colourType == PNG_COLOR_TYPE_RGB     ? 3
                                                                       : 1;
    const int bytes = layout.bitDepth / 8;
    std::vector<std::vector<png_byte>> rows(kHeight, std::vector<png_byte>(std::size_t(kWidth * channels * bytes)));
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t p = PixelAt(x, y);
            const png_byte values[4] = {png_byte(p >> 16), png_byte(p >> 8), png_byte(p), png_byte(p >> 24)};
            for (int c = 0; c < channels; ++c) {
                png_byte v = channels == 1 ? values[1] : values[c];
                if (layout.colourType == PNG_COLOR_TYPE_PALETTE) v = png_byte(v >> 6);
                // 16-bit samples: the high byte is the one read; the low one differs.
                for (int k = 0; k < bytes; ++k)
                    rows[y][(std::size_t(x) * channels + c) * bytes + k] = k == 0 ? v : png_byte(x);
            }
        }
    }
    std::vector<png_bytep> pointers;
    for (auto& row : rows) pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

TEST(PngRowsTest, ReadsEveryLayoutAndFilter) {
    TempFolder folder;
    const Layout layouts[] = {
        {"rgb-none", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, PNG_FILTER_NONE, false},
        {"rgb-sub", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, PNG_FILTER_SUB, false},
        {"rgb-up", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, PNG_FILTER_UP, false},
        {"rgb-average", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, PNG_FILTER_AVG, false},
        {"rgb-paeth", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, PNG_FILTER_PAETH, false},
        {"rgb-mixed", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, PNG_ALL_FILTERS, false},
        {"rgba-sub", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_INTERLACE_NONE, PNG_FILTER_SUB, false},
        {"rgba-average", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_INTERLACE_NONE, PNG_FILTER_AVG, false},
        {"rgba-paeth", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_INTERLACE_NONE, PNG_FILTER_PAETH, false},
        {"rgba-mixed", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_INTERLACE_NONE, PNG_ALL_FILTERS, false},
        // Read by libpng:
        {"rgb-interlaced", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_ADAM7, PNG_ALL_FILTERS, false},
        {"rgba-interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_INTERLACE_ADAM7, PNG_ALL_FILTERS, false},
        {"rgb-colour-key", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, PNG_ALL_FILTERS, true},
        {"rgb-16-bit", PNG_COLOR_TYPE_RGB, 16, PNG_INTERLACE_NONE, PNG_ALL_FILTERS, false},
        {"grey", PNG_COLOR_TYPE_GRAY, 8, PNG_INTERLACE_NONE, PNG_ALL_FILTERS, false},
        {"palette", PNG_COLOR_TYPE_PALETTE, 8, PNG_INTERLACE_NONE, PNG_ALL_FILTERS, false},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const std::string path = folder / (std::string(layout.name) + ".png");
        ASSERT_TRUE(WritePng(path, layout));
        std::string error;
        auto rows = OpenImageRows(path, error);
        ASSERT_TRUE(rows) << error;
        ASSERT_EQ(rows->width(), kWidth);
        ASSERT_EQ(rows->height(), kHeight);
        std::vector<uint32_t> row(kWidth);
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y) {
            ASSERT_TRUE(rows->next(row.data())) << rows->error();
            for (int x = 0; x < kWidth; ++x) wrong += row[std::size_t(x)] != Expected(layout, x, y);
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_FALSE(rows->next(row.data()));
    }
    // An RGB picture is the same whichever filters or interlacing wrote it.
    for (const char* name : {"rgb-none", "rgb-sub", "rgb-average", "rgb-paeth", "rgb-interlaced"}) {
        std::string error;
        const auto result =
            ComparePictureFiles(folder / "rgb-up.png", folder / (std::string(name) + ".png"), {}, error);
        ASSERT_TRUE(result) << error;
        EXPECT_TRUE(result->same()) << name;
    }
}

// Damage to a file of the usual layout: each is found, in the header of
// the compressed data, in a row's filter, in the compressed rows or in a
// chunk's checksum, and a file cut short fails where it ends.
TEST(PngRowsTest, DamagedFilesFail) {
    TempFolder folder;
    const Layout layout{"rgb", PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, PNG_FILTER_SUB, false};
    ASSERT_TRUE(WritePng(folder / "good.png", layout));
    std::FILE* file = std::fopen((folder / "good.png").c_str(), "rb");
    std::vector<unsigned char> good(1 << 20);
    good.resize(std::fread(good.data(), 1, good.size(), file));
    std::fclose(file);
    // Where the first IDAT chunk's data starts, and its length.
    std::size_t at = 8, idat = 0, length = 0;
    while (at + 8 <= good.size()) {
        length = std::size_t(good[at]) << 24 | good[at + 1] << 16 | good[at + 2] << 8 | good[at + 3];
        if (std::string(good.begin() + long(at) + 4, good.begin() + long(at) + 8) == "IDAT") {
            idat = at + 8;
            break;
        }
        at += 12 + length;
    }
    ASSERT_GT(idat, 0u);
    // A chunk's data changed with its CRC made right again.
    const auto withCrc = [&](std::vector<unsigned char> bytes) {
        const uLong crc = crc32(0, bytes.data() + idat - 4, uInt(length + 4));
        for (int i = 0; i < 4; ++i) bytes[idat + length + std::size_t(i)] = (unsigned char)(crc >> (24 - 8 * i));
        return bytes;
    };
    // Stored (uncompressed) deflate blocks would make a filter byte easy to
    // reach; here the rows are inflated from a real stream, so a filter
    // byte is damaged by writing the rows again with one that is not.
    std::vector<unsigned char> rawRows;
    {
        std::string error;
        auto rows = OpenImageRows(folder / "good.png", error);
        ASSERT_TRUE(rows);
        for (int y = 0; y < kHeight; ++y) {
            rawRows.push_back(y == kHeight / 2 ? 7 : 0);  // 7: no such filter
            const uint8_t* p = rows->nextRaw();
            ASSERT_TRUE(p);
            rawRows.insert(rawRows.end(), p, p + kWidth * 3);
        }
    }
    std::vector<unsigned char> badFilter(good.begin(), good.begin() + long(idat) - 8);
    {
        std::vector<unsigned char> packed(compressBound(uLong(rawRows.size())));
        uLongf size = uLongf(packed.size());
        ASSERT_EQ(compress(packed.data(), &size, rawRows.data(), uLong(rawRows.size())), Z_OK);
        packed.resize(size);
        const unsigned char head[8] = {(unsigned char)(size >> 24),
                                       (unsigned char)(size >> 16),
                                       (unsigned char)(size >> 8),
                                       (unsigned char)size,
                                       'I',
                                       'D',
                                       'A',
                                       'T'};
        badFilter.insert(badFilter.end(), head, head + 8);
        badFilter.insert(badFilter.end(), packed.begin(), packed.end());
        const uLong crc = crc32(crc32(0, head + 4, 4), packed.data(), uInt(packed.size()));
        for (int i = 0; i < 4; ++i) badFilter.push_back((unsigned char)(crc >> (24 - 8 * i)));
        const unsigned char end[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
        badFilter.insert(badFilter.end(), end, end + 12);
    }
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    std::vector<Case> cases;
    {
        auto b = good;
        b[idat] = 0x79;  // not deflate
        cases.push_back({"header", withCrc(b)});
    }
    {
        auto b = good;
        for (std::size_t i = idat + 2; i < idat + 40; ++i) b[i] = 0xFF;  // no valid block
        cases.push_back({"stream", withCrc(b)});
    }
    {
        auto b = good;
        b[idat + length + 1] ^= 0x55;  // the checksum alone
        cases.push_back({"crc", b});
    }
    cases.push_back({"filter", badFilter});
    cases.push_back({"cut", std::vector<unsigned char>(good.begin(), good.begin() + long(idat + length / 2))});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / (std::string(c.name) + ".png");
        std::FILE* out = std::fopen(path.c_str(), "wb");
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), out);
        std::fclose(out);
        std::string error;
        auto rows = OpenImageRows(path, error);
        ASSERT_TRUE(rows) << error;  // the header is sound
        std::vector<uint32_t> row(kWidth);
        bool all = true;
        for (int y = 0; y < kHeight && all; ++y) all = rows->next(row.data());
        EXPECT_FALSE(all);
        EXPECT_FALSE(rows->error().empty());
        EXPECT_FALSE(ComparePictureFiles(folder / "good.png", path, {}, error));
    }
}

}  // namespace
}  // namespace kw52
