// Writes the picture pairs of bench/compare.sh: page-like pictures (lines
// of glyph-like text, paragraph gaps, a picture now and then), generated
// row by row, so a 100,000-px picture costs no memory.
//   kw52_bench_compare_pairs FOLDER
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <png.h>

namespace {

constexpr int kWidth = 1000;

uint32_t Mix(uint32_t a, uint32_t b) {
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u + (a << 6) + (a >> 2));
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ (h >> 12);
}

// Row y of the page, RGB: 24-px text lines in paragraphs of 8 lines with a
// blank line between, 40-px margins, and a 600 x 300 picture every 3,000 px.
void PageRow(int y, unsigned char* rgb) {
    for (int x = 0; x < kWidth; ++x) rgb[x * 3] = rgb[x * 3 + 1] = rgb[x * 3 + 2] = 255;
    if (y % 3000 >= 1000 && y % 3000 < 1300) {
        for (int x = 200; x < 800; ++x) {
            unsigned char* p = rgb + x * 3;
            p[0] = static_cast<unsigned char>(x / 4 + y % 3000);
            p[1] = static_cast<unsigned char>(y % 300);
            p[2] = static_cast<unsigned char>(180 + (x + y) % 60);
        }
        return;
    }
    const int line = y / 24, inLine = y % 24;
    if (line % 9 == 8 || inLine < 6 || inLine >= 18) return;
    const uint32_t lineSeed = Mix(static_cast<uint32_t>(line), 17);
    const int length = 200 + static_cast<int>(lineSeed % 720);
    for (int x = 40; x < 40 + length; ++x) {
        const int glyph = x / 9, inGlyph = x % 9;
        if (inGlyph >= 7 || Mix(lineSeed, static_cast<uint32_t>(glyph)) % 11 == 0) continue;  // spaces
        if (Mix(lineSeed ^ static_cast<uint32_t>(glyph * 31 + inLine), static_cast<uint32_t>(inGlyph)) % 3 == 0)
            continue;
        unsigned char* p = rgb + x * 3;
        p[0] = p[1] = p[2] = 40;
    }
}

bool Write(const std::string& path, int height, const std::function<void(int, unsigned char*)>& row, int level = 3) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, kWidth, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<unsigned char> line(kWidth * 3);
    for (int y = 0; y < height; ++y) {
        row(y, line.data());
        png_write_row(png, line.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    constexpr int kTall = 100000, kPage = 20000, kBand = 120, kBandAt = 2000;
    const auto page = [](int y, unsigned char* rgb) { PageRow(y, rgb); };
    // A 50 x 50 block changed at (400, 15,000).
    const auto region = [](int y, unsigned char* rgb) {
        PageRow(y, rgb);
        if (y >= 15000 && y < 15050)
            for (int x = 400; x < 450; ++x) rgb[x * 3] = 220, rgb[x * 3 + 1] = 30, rgb[x * 3 + 2] = 30;
    };
    // A 120-px banner inserted at y 2,000; everything below moves down.
    const auto banded = [](int y, unsigned char* rgb) {
        if (y < kBandAt) return PageRow(y, rgb);
        if (y >= kBandAt + kBand) return PageRow(y - kBand, rgb);
        for (int x = 0; x < kWidth; ++x)
            rgb[x * 3] = 30, rgb[x * 3 + 1] = 90, rgb[x * 3 + 2] = static_cast<unsigned char>(160 + (y - kBandAt) / 2);
    };
    // The old picture padded to the new one's height with white, for a
    // peer that compares pictures of one size only.
    const auto padded = [](int y, unsigned char* rgb) {
        if (y < kPage) return PageRow(y, rgb);
        for (int x = 0; x < kWidth * 3; ++x) rgb[x] = 255;
    };
    // The identical pictures are different files (another compression
    // level): they must be decoded to be found the same.
    const bool ok = Write(out + "/same-a.png", kTall, page) && Write(out + "/same-b.png", kTall, page, 6) &&
                    Write(out + "/region-a.png", kPage, page) && Write(out + "/region-b.png", kPage, region) &&
                    Write(out + "/band-a.png", kPage, page) && Write(out + "/band-b.png", kPage + kBand, banded) &&
                    Write(out + "/band-a-padded.png", kPage + kBand, padded);
    if (!ok) std::fprintf(stderr, "cannot write the pictures in %s\n", out.c_str());
    return ok ? 0 : 1;
}
