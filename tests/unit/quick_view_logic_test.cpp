#include <gtest/gtest.h>

#include "quickview/quick_view_logic.h"

namespace kw52 {
namespace {

TEST(GetDelaySeconds, ReadsSecondsMinutesAndThePrompt) {
    const struct {
        const char* text;
        long seconds;
    } cases[] = {
        {"请选择延时时间", 0}, {"0秒", 0}, {"5秒", 5}, {"30秒", 30}, {"1分", 60},
        {"10分", 600},         {"7", 420},  // a bare number counts as minutes
        {" 12秒", 12},         {"abc", 0}, {"", 0},    {"秒", 0},    {"99999999999999999999分", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(GetDelaySeconds(c.text), c.seconds) << c.text;
}

TEST(GetResolutionWidth, TakesTheWidthInTwips) {
    const struct {
        const char* text;
        std::optional<int> twips;
    } cases[] = {
        {"请选择分辨率", 15360},
        {"800*600", 12000},
        {"1280*800", 19200},
        {"1440*900", 21600},
        {"1024", 15360},  // no "*": the whole text is the width
        {"abc*600", std::nullopt},
        {"*600", std::nullopt},
        {"0*600", std::nullopt},
        {"-5*600", std::nullopt},
        {"99999999999*1", std::nullopt},
        {"16385*1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(GetResolutionWidth(c.text), c.twips) << c.text;
}

TEST(CountdownText, HasOneBlankAfterTheMarkAndBeforeTheUnit) {
    EXPECT_EQ(CountdownText(5), "加载完毕! 5 秒后拍照");
    EXPECT_EQ(CountdownText(0), "加载完毕! 0 秒后拍照");
}

TEST(FitThumbnail, FitsTheBoxAndCentresInTheFrame) {
    const struct {
        const char* name;
        int pw, ph, bw, bh, fw, fh;
        ThumbnailPlace place;
    } cases[] = {
        // A very tall page takes the box's height and a narrow width, centred across.
        {"tall", 1008, 100000, 3000, 2250, 3030, 2280, {1504, 15, 22, 2250}},
        // A wide picture takes the box's width, centred down.
        {"wide", 2000, 500, 3000, 2250, 3030, 2280, {15, 765, 3000, 750}},
        // Same proportions as the box: fills it.
        {"same", 300, 225, 3000, 2250, 3030, 2280, {15, 15, 3000, 2250}},
        {"empty picture", 0, 0, 3000, 2250, 3030, 2280, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const ThumbnailPlace p = FitThumbnail(c.pw, c.ph, c.bw, c.bh, c.fw, c.fh);
        EXPECT_EQ(p.left, c.place.left) << c.name;
        EXPECT_EQ(p.top, c.place.top) << c.name;
        EXPECT_EQ(p.width, c.place.width) << c.name;
        EXPECT_EQ(p.height, c.place.height) << c.name;
    }
}

}  // namespace
}  // namespace kw52
