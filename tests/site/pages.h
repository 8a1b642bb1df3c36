// Pages of the test site: pure functions from request parameters to the
// bytes that the site fixture answers. Everything is self-contained HTML
// (UTF-8, no resources from anywhere else), so captures of these pages have
// known geometry and known colours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw52::test {

// Titles of the fixed pages.
inline constexpr std::string_view kHomeTitle = "览拾测试首页";
inline constexpr std::string_view kStartTitle = "览拾导航";
inline constexpr std::string_view kMemberTitle = "会员中心 - 览拾测试站";
inline constexpr std::string_view kAboutTitle = "关于览拾 - 览拾测试站";
inline constexpr std::string_view kArticleTitle = "网页截图的历史与实践";
inline constexpr std::string_view kFramesTitle = "框架测试";
inline constexpr std::string_view kNewWindowTitle = "新窗口测试";
inline constexpr std::string_view kStatusBody = "not here";

// Home page geometry: a top band of kHomeBandColor, kHomeBandHeight px high,
// then a white area; the document is kHomeHeight px tall (body margin 0).
inline constexpr int kHomeHeight = 1200;
inline constexpr int kHomeBandHeight = 200;
inline constexpr uint32_t kHomeBandColor = 0x3366cc;

// Fixed/sticky pages: a header of kHeaderHeight px in kHeaderColor, a block
// one viewport tall (100vh) in kViewportBlockColor, then bands of
// kFixedBandHeight px cycling through DefaultBandPalette(), clipped so that
// the document is exactly the requested height.
inline constexpr int kHeaderHeight = 60;
inline constexpr uint32_t kHeaderColor = 0xff00ff;
inline constexpr uint32_t kViewportBlockColor = 0x00ffff;
inline constexpr int kFixedBandHeight = 1000;
inline constexpr int kFixedDefaultHeight = 5000;

// The article page is exactly this tall.
inline constexpr int kArticleHeight = 8000;

// Upper bounds that keep a mistyped query from exhausting memory.
inline constexpr long long kMaxDocumentHeight = 2'000'000;
inline constexpr std::size_t kMaxBands = 200'000;
inline constexpr std::size_t kMaxBodyBytes = std::size_t(1) << 30;

// Six distinct saturated colours (0xRRGGBB) used when a page names none:
// red, green, blue, yellow, orange, violet.
const std::vector<uint32_t>& DefaultBandPalette();

// "800,5000,300" -> {800, 5000, 300}. Items that are not positive integers
// are skipped; parsing stops at kMaxBands items or when the running total
// would pass kMaxDocumentHeight.
std::vector<int> ParseHeights(std::string_view text);

// "ff0000,0f0,#3366cc" -> {0xff0000, 0x00ff00, 0x3366cc}. Six- or three-digit
// hex, with or without "#"; anything else is skipped.
std::vector<uint32_t> ParseColours(std::string_view text);

// "#rrggbb" for 0xRRGGBB.
std::string CssColour(uint32_t rgb);

// A non-negative integer, or nullopt for anything else (empty, signs,
// letters, overflow past `max`).
std::optional<long long> ParseCount(std::string_view text, long long max);

struct Band {
    int height = 0;
    uint32_t colour = 0;
};

// The bands of /bands: heights as given, colours cycling through `colours`
// (the default palette when empty).
std::vector<Band> LayoutBands(const std::vector<int>& heights, const std::vector<uint32_t>& colours);

// /bands: stacked full-width bands on a white page with the given body
// margin; document height = sum of heights + 2 * margin.
std::string BandsPage(const std::vector<Band>& bands, int margin);

// /fixed (sticky = false) and /sticky (sticky = true), `height` px tall.
std::string HeaderPage(int height, bool sticky);

std::string HomePage();
std::string StartPage();
std::string MemberPage();
std::string AboutPage();
std::string ArticlePage();
std::string FramesPage();
std::string NewWindowPage();
std::string BindAnswerPage(std::string_view answer);  // body text exactly `answer`
std::string SlowPage(long long ms);

// Deterministic binary bytes for /bytes: every aligned block of 256 bytes
// holds each value 0..255 exactly once.
uint8_t DeterministicByte(std::size_t index);
std::string DeterministicBytes(std::size_t n);

// Plain ASCII text for /bigtext: 64-byte lines, each ending in "\n".
char BigTextByte(std::size_t index);
std::string BigText(std::size_t n);

}  // namespace kw52::test
