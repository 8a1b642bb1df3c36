// Pictures small and large: those of many megabytes get memory of their own
// in large pages; every size holds its pixels through copies and moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/picture.h"

namespace kw52 {
namespace {

TEST(PictureMemoryTest, PicturesOfEverySizeKeepTheirPixels) {
    struct Case {
        int width, height;
    } cases[] = {
        {2, 4},
        {1008, 768},   // 3 MB: the usual allocator
        {1008, 2080},  // just over 8 MB: large pages
        {896, 20000},  // 68 MB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Picture picture(c.width, c.height, 0xFF102030u);
        const uint32_t band[3] = {0xFFAA0000u, 0xFF00BB00u, 0xFF0000CCu};
        picture.copyRows(c.height - 1, reinterpret_cast<const unsigned char*>(band), sizeof band, std::min(c.width, 3),
                         1);
        EXPECT_EQ(picture.pixel(0, 0), 0xFF102030u);
        EXPECT_EQ(picture.pixel(c.width - 1, c.height / 2), 0xFF102030u);
        EXPECT_EQ(picture.pixel(0, c.height - 1), 0xFFAA0000u);
        Picture copy = picture;
        Picture moved = std::move(picture);
        for (const Picture* p : {&copy, &moved}) {
            EXPECT_EQ(p->pixel(c.width - 1, 0), 0xFF102030u);
            EXPECT_EQ(p->pixel(0, c.height - 1), 0xFFAA0000u);
        }
        const bool large =
            static_cast<std::size_t>(c.width) * c.height * 4 >= LargePageAllocator<uint32_t>::kLargeBlock;
        if (large) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(copy.data()) % LargePageAllocator<uint32_t>::kLargePage, 0u);
        }
    }
}

}  // namespace
}  // namespace kw52
