// Time and peak memory of writing one tall capture in each format, each run
// in a child process of its own so the peaks do not mix. gdk-pixbuf's savers
// run beside ours for comparison (they need the picture as a pixbuf first).
//
// Usage: kw52_bench_writers [width] [height] [folder]
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture/image_file_writer.h"

using namespace kw52;

namespace {

// Something like a captured page: white, lines of dark "text", coloured
// headings, and a photo-like block every 2,000 rows.
Picture CaptureLike(int width, int height) {
    // The picture starts all white, and the text and photo blocks are painted over it.
    Picture picture(width, height, Rgb(255, 255, 255));
    uint32_t seed = 2024;
    // A 32-bit linear congruential generator with a fixed seed wraps modulo 2^32. Every child
    // therefore builds the same picture. The shift drops the low bits, which repeat quickly.
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    // Text lines fall every 26 rows from row 40 and stop once a line's 16 rows would pass the
    // bottom.
    for (int y = 40; y + 16 < height; y += 26) {
        int x = 60;
        // Lines where (y / 26) % 9 is 0 are blue headings; the rest are near-black.
        const uint32_t ink = (y / 26) % 9 == 0 ? Rgb(30, 80, 200) : Rgb(34, 34, 34);
        while (x < width - 80) {
            // Words are 8 to 77 px wide with 8-px gaps. Each stroke is 1 or 2 px wide, 8 to 13 px
            // tall and moved 0 to 3 rows down.
            const int word = 8 + int(next() % 70);
            for (int gx = x; gx < x + word && gx < width - 60; gx += 2 + int(next() % 4))
                picture.fill(gx, y + int(next() % 4), 1 + int(next() % 2), 8 + int(next() % 6), ink);
            x += word + 8;
        }
    }
    // Each photo block is 300 rows tall, starting at row 600 and then every 2000 rows, in columns
    // 100 to 499. A height of 40000 gives 20 blocks, the last at row 38600.
    for (int top = 600; top + 300 < height; top += 2000)
        for (int y = top; y < top + 300; ++y)
            for (int x = 100; x < 500 && x < width; ++x) {
                const uint32_t n = next();
                // The uint8_t casts wrap: at x = 498 the red value 249 plus noise 15 gives 264,
                // which is stored as 8.
                picture.setPixel(x, y,
                                 Rgb(uint8_t(x / 2 + (n & 15)), uint8_t((y - top) / 2 + ((n >> 4) & 15)),
                                     uint8_t(180 + ((n >> 8) & 31))));
            }
    return picture;
}

// On Linux, ru_maxrss is the process's peak resident size in kilobytes.
long MaxRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double Seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// The struct is copied raw through a pipe, so it holds only plain fields and a fixed char buffer
// instead of a std::string.
struct Run {
    bool ok;
    double wall;
    long pictureRssKb;  // peak after the picture is built
    char message[200];
};

enum class Peer { None, Png, Jpeg, Bmp };

// The picture is built before the clock starts, so `wall` covers only the work after it. For
// gdk-pixbuf, that work includes copying into the pixbuf.
Run RunChild(int width, int height, ImageFormat format, Peer peer, const std::string& path) {
    Run result{};
    const Picture picture = CaptureLike(width, height);
    result.pictureRssKb = MaxRssKb();
    const auto start = std::chrono::steady_clock::now();
    if (peer == Peer::None) {
        const Status written = WriteImageFile(picture, path, format, 100);
        result.ok = written.ok();
        if (!written)
            std::snprintf(result.message, sizeof result.message, "%d %s", written.error().code,
                          written.error().message.c_str());
    } else {
        // The pixbuf is 8-bit RGB with no alpha, matching the three bytes written per pixel below.
        GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
        result.ok = pixbuf != nullptr;
        if (pixbuf) {
            guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
            const int stride = gdk_pixbuf_get_rowstride(pixbuf);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    // Rows are addressed through the rowstride, which may be wider than width × 3.
                    guchar* p = pixels + std::size_t(y) * stride + std::size_t(x) * 3;
                    const uint32_t argb = picture.pixel(x, y);
                    p[0] = Red(argb), p[1] = Green(argb), p[2] = Blue(argb);
                }
            GError* error = nullptr;
            const char* type = peer == Peer::Png ? "png" : peer == Peer::Jpeg ? "jpeg" : "bmp";
            // gdk_pixbuf_save takes option key/value pairs ended by nullptr; only JPEG gets a
            // quality of 100.
            result.ok = peer == Peer::Jpeg
                            ? gdk_pixbuf_save(pixbuf, path.c_str(), type, &error, "quality", "100", nullptr)
                            : gdk_pixbuf_save(pixbuf, path.c_str(), type, &error, nullptr);
            if (error) {
                std::snprintf(result.message, sizeof result.message, "%s", error->message);
                g_error_free(error);
            }
            g_object_unref(pixbuf);
        }
    }
    result.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number.
    const int width = argc > 1 ? std::atoi(argv[1]) : 1280;
    const int height = argc > 2 ? std::atoi(argv[2]) : 40000;
    const std::string folder = argc > 3 ? argv[3] : "/tmp";

    struct Row {
        const char* name;
        ImageFormat format;
        Peer peer;
        const char* file;
    } rows[] = {
        {"png (libpng, level 3)", ImageFormat::Png, Peer::None, "bench.png"},
        {"jpg (libjpeg-turbo, q100 4:4:4)", ImageFormat::Jpeg, Peer::None, "bench.jpg"},
        {"gif (libimagequant + cgif)", ImageFormat::Gif, Peer::None, "bench.gif"},
        {"bmp (own, 24-bit)", ImageFormat::Bmp, Peer::None, "bench.bmp"},
        {"peer: gdk-pixbuf png", ImageFormat::Png, Peer::Png, "peer.png"},
        {"peer: gdk-pixbuf jpeg q100", ImageFormat::Jpeg, Peer::Jpeg, "peer.jpg"},
        {"peer: gdk-pixbuf bmp", ImageFormat::Bmp, Peer::Bmp, "peer.bmp"},
    };

    // This estimate counts 4 bytes a pixel: 1280 × 40000 × 4 / 1e6 prints as 205 MB.
    std::printf("picture %d x %d (%.0f MB in memory), folder %s\n\n", width, height, double(width) * height * 4 / 1e6,
                folder.c_str());
    std::printf("%-34s %9s %9s %9s %11s %13s %s\n", "writer", "wall s", "cpu s", "file MB", "peak RSS MB",
                "over picture", "");
    for (const Row& row : rows) {
        const std::string path = folder + "/kw52-" + row.file;
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return 1;
        const pid_t child = fork();
        // The child leaves through _exit, so stdio buffers copied from the parent, such as the
        // header lines, are not flushed a second time.
        if (child == 0) {
            close(pipeFds[0]);
            const Run result = RunChild(width, height, row.format, row.peer, path);
            if (write(pipeFds[1], &result, sizeof result) != sizeof result) _exit(2);
            _exit(0);
        }
        close(pipeFds[1]);
        Run result{};
        // A short read, as when the child died before writing, marks the row as failed.
        const bool got = read(pipeFds[0], &result, sizeof result) == sizeof result;
        close(pipeFds[0]);
        int status = 0;
        rusage usage{};
        // wait4 returns the child's own resource use, so the CPU time and peak RSS belong to that
        // row alone.
        wait4(child, &status, 0, &usage);
        struct stat info {};
        // The size is taken before the file is deleted; a missing file counts as 0 MB.
        const double fileMb = stat(path.c_str(), &info) == 0 ? double(info.st_size) / 1e6 : 0;
        unlink(path.c_str());
        if (!got || !result.ok) {
            std::printf("%-34s failed: %s\n", row.name, got ? result.message : "child died");
            continue;
        }
        // CPU includes building the picture, which is the same for every row;
        // the wall time is the write alone.
        std::printf("%-34s %9.2f %9.2f %9.1f %11.0f %13.0f\n", row.name, result.wall,
                    Seconds(usage.ru_utime) + Seconds(usage.ru_stime), fileMb, double(usage.ru_maxrss) / 1024,
                    double(usage.ru_maxrss - result.pictureRssKb) / 1024);
    }
    std::printf(
        "\nwall s: the write alone; cpu s: the whole child (picture built + write);\n"
        "over picture: peak RSS above the peak after the picture was built.\n");
    return 0;
}
