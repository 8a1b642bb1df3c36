// Helpers of the tests that run kw52-snap or the capture engine: the files
// a run left, pixels of the pictures it wrote, the processes below it.
#pragma once

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include "gui_support.h"

namespace kw52::test {

// A test whose kw52-snap runs (or engine) write pictures into a folder of
// its own (folder_) and their output into another (logs_).
class SnapFolderTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        folder_ = home() + "/out";
        logs_ = home() + "/logs";
        std::filesystem::create_directories(folder_);
        std::filesystem::create_directories(logs_);
    }
    // The fixture's page of `bands` bands `band` px tall each, colours cycling
    // through DefaultBandPalette(): its picture tells it from other pages.
    std::string Bands(int band, int bands = 1) {
        std::string heights;
        for (int i = 0; i < bands; ++i) heights += (i ? "," : "") + std::to_string(band);
        return site().address() + "/bands?h=" + heights;
    }
    std::string folder_, logs_;
};

inline std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

inline bool HasTemporary(const std::string& folder) {
    for (const std::string& name : Names(folder))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) return true;
    return false;
}

// Polls `done` every 20 ms for up to `ms`.
inline bool PollFor(const std::function<bool()>& done, int ms) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// The picture's size and the colour of one pixel, or 0x0 when unreadable.
struct PixelProbe {
    int width = 0, height = 0;
    uint32_t rgb = 0;
};
inline PixelProbe Probe(const std::string& path, int x, int y) {
    PixelProbe probe;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    if (!pixbuf) return probe;
    probe.width = gdk_pixbuf_get_width(pixbuf);
    probe.height = gdk_pixbuf_get_height(pixbuf);
    if (x < probe.width && y < probe.height) {
        const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + std::size_t(y) * gdk_pixbuf_get_rowstride(pixbuf) +
                          x * gdk_pixbuf_get_n_channels(pixbuf);
        probe.rgb = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
    g_object_unref(pixbuf);
    return probe;
}

// Reads a PNG file one row at a time (libpng's row limit raised: the file
// may be taller than a picture that fits in memory) and hands each row, as
// RGB bytes, to `row`; false when the file cannot be read as 8-bit RGB.
inline bool ReadPngRows(const std::string& path, int& width, int& height,
                 const std::function<void(int y, const png_byte* rgb)>& row) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    if (!setjmp(png_jmpbuf(png))) {
        png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
        png_init_io(png, file);
        png_read_info(png, info);
        width = int(png_get_image_width(png, info));
        height = int(png_get_image_height(png, info));
        if (png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB && png_get_bit_depth(png, info) == 8) {
            std::vector<png_byte> bytes(std::size_t(width) * 3);
            for (int y = 0; y < height; ++y) {
                png_read_row(png, bytes.data(), nullptr);
                row(y, bytes.data());
            }
            ok = true;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return ok;
}

// Every process below `root`, with its name.
inline std::map<pid_t, std::string> Descendants(pid_t root) {
    std::map<pid_t, std::pair<pid_t, std::string>> all;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        pid_t parent = 0;
        char state = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
        all[std::stoi(name)] = {parent, text.substr(open + 1, close - open - 1)};
    }
    std::map<pid_t, std::string> below;
    std::set<pid_t> frontier = {root};
    while (!frontier.empty()) {
        std::set<pid_t> next;
        for (const auto& [pid, info] : all)
            if (frontier.count(info.first) && !below.count(pid)) {
                below[pid] = info.second;
                next.insert(pid);
            }
        frontier = next;
    }
    return below;
}

}  // namespace kw52::test
