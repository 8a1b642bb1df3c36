// PNG pictures taller than libpng's default limit of 1,000,000 rows, written
// from rows that come one at a time: the file holds every row, and the
// writer's memory does not grow with the height.
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_folder.h"

#include "capture/image_file_writer.h"

namespace kw52 {
namespace {

constexpr int kWidth = 16;
constexpr int kBandRows = 250'000;

// Band number b (kBandRows rows each) is grey level (b * 40) % 256, with
// the row number's low byte in the first pixel's red channel.
uint32_t Expected(int x, int y) {
    const int grey = (y / kBandRows * 40) % 256;
    return x == 0 ? Rgb(y & 0xFF, grey, grey) : Rgb(grey, grey, grey);
}

// Rows made on demand, one at a time, as a capture hands them over.
class GeneratedRows final : public PictureRows {
public:
    explicit GeneratedRows(int height) : height_(height), row_(kWidth) {}
    int width() const override { return kWidth; }
    int height() const override { return height_; }
    const uint32_t* next() override {
        if (y_ >= height_) return nullptr;
        for (int x = 0; x < kWidth; ++x) row_[x] = Expected(x, y_);
        ++y_;
        return row_.data();
    }

private:
    int height_, y_ = 0;
    std::vector<uint32_t> row_;
};

// Reads the file with libpng (limits raised) and counts the rows that
// differ from Expected(); -1 when it cannot be read.
long long WrongRows(const std::string& path, int expectedHeight) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return -1;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    long long wrong = 0;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return -1;
    }
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_init_io(png, file);
    png_read_info(png, info);
    if (int(png_get_image_width(png, info)) != kWidth || int(png_get_image_height(png, info)) != expectedHeight ||
        png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return -1;
    }
    std::vector<png_byte> row(kWidth * 3);
    for (int y = 0; y < expectedHeight; ++y) {
        png_read_row(png, row.data(), nullptr);
        for (int x = 0; x < kWidth; ++x)
            if (Rgb(row[x * 3], row[x * 3 + 1], row[x * 3 + 2]) != Expected(x, y)) {
                ++wrong;
                break;
            }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return wrong;
}

long ResidentKb() {
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST(PngHeight, TwoMillionRowsStreamedAreWrittenWhole) {
    test::TempFolder folder;
    const std::string path = folder / "tall.png";
    constexpr int kHeight = 2'000'000;
    // The writer runs in a child, whose peak memory the system reports: a
    // writer that kept the rows would need 128 MB for them.
    const long before = ResidentKb();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        GeneratedRows rows(kHeight);
        _exit(WriteImageFile(rows, path, ImageFormat::Png, 100) ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the writer failed";
    EXPECT_LT(usage.ru_maxrss - before, 16 * 1024) << "peak resident kB " << usage.ru_maxrss << ", before " << before;
    EXPECT_EQ(WrongRows(path, kHeight), 0);
}

}  // namespace
}  // namespace kw52
