// Reads a PNG row by row (libpng, so pictures of any height) and checks
// pixel colours without holding the picture in memory.
//   check_picture FILE [X,Y,RRGGBB]... [count:X,RRGGBB]...
// Prints one line: "WIDTH HEIGHT BAD [COUNTS...]" where BAD is the number of
// pixel checks whose colour was off by more than 8 in any channel (or out
// of the picture), and each count is how many rows have that colour at X.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

struct Probe {
    int x, y;
    unsigned rgb;
};
struct Count {
    int x;
    unsigned rgb;
    long rows = 0;
};

static bool Near(const unsigned char* p, unsigned rgb) {
    const int want[3] = {int(rgb >> 16 & 255), int(rgb >> 8 & 255), int(rgb & 255)};
    for (int i = 0; i < 3; ++i)
        if (std::abs(p[i] - want[i]) > 8) return false;
    return true;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::vector<Probe> probes;
    std::vector<Count> counts;
    for (int i = 2; i < argc; ++i) {
        Probe p{};
        Count c{};
        if (std::sscanf(argv[i], "count:%d,%x", &c.x, &c.rgb) == 2)
            counts.push_back(c);
        else if (std::sscanf(argv[i], "%d,%d,%x", &p.x, &p.y, &p.rgb) == 3)
            probes.push_back(p);
    }
    FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
        std::printf("0 0 -1\n");
        return 1;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    if (setjmp(png_jmpbuf(png))) {
        std::printf("0 0 -1\n");
        return 1;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_strip_alpha(png);
    png_read_update_info(png, info);
    const int width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    std::multimap<int, const Probe*> byRow;
    long bad = 0;
    for (const Probe& p : probes) {
        if (p.x < 0 || p.x >= width || p.y < 0 || p.y >= height)
            ++bad;
        else
            byRow.emplace(p.y, &p);
    }
    std::vector<unsigned char> row(png_get_rowbytes(png, info));
    for (int y = 0; y < height; ++y) {
        png_read_row(png, row.data(), nullptr);
        auto range = byRow.equal_range(y);
        for (auto it = range.first; it != range.second; ++it)
            if (!Near(&row[it->second->x * 3], it->second->rgb)) ++bad;
        for (Count& c : counts)
            if (c.x < width && Near(&row[c.x * 3], c.rgb)) ++c.rows;
    }
    std::printf("%d %d %ld", width, height, bad);
    for (const Count& c : counts) std::printf(" %ld", c.rows);
    std::printf("\n");
    return 0;
}
