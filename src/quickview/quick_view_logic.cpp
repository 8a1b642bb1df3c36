/*
 * Turns the quick snapshot window's text choices into numbers and places its thumbnail, with no
 * widget involved. GetDelaySeconds and GetResolutionWidth strip unit marks and hand the rest to
 * ParseWhole, which rejects blank text, trailing junk and values beyond long's range. Each then
 * maps a failed parse to its own fallback: 0 seconds, or nullopt for the width. FitThumbnail is
 * plain arithmetic on sizes.
 */
#include "quickview/quick_view_logic.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace kw52 {

namespace {

std::string RemoveAll(std::string text, const std::string& what) {
    // The search restarts from the front after each erase, so pieces that an erase joins are
    // removed too: taking "ab" from "aabb" leaves "ab", then "".
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what)) text.erase(pos, what.size());
    return text;
}

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// A whole number written as such (sign allowed, blanks around it).
std::optional<long> ParseWhole(const std::string& text) {
    const std::string t = Trim(text);
    if (t.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(t.c_str(), &end, 10);
    // The whole trimmed text must be consumed, so "12abc" fails; errno catches values that strtol
    // clamps to long's limits.
    if (errno != 0 || end != t.c_str() + t.size()) return std::nullopt;
    return value;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

long GetDelaySeconds(const std::string& text) {
    if (text == kDelayPrompt) return 0;
    // Only a trailing 秒 selects seconds, so "30秒" gives 30 and an unparsable rest gives 0.
    if (EndsWith(text, "秒")) return ParseWhole(RemoveAll(text, "秒")).value_or(0);
    // Everything else counts as minutes, with every 分 removed wherever it stands: "2分" gives 120.
    const auto minutes = ParseWhole(RemoveAll(text, "分"));
    // Guards the multiplication by 60; a count too large for it gives 0, like text that is no
    // number.
    if (!minutes || *minutes > LONG_MAX / 60 || *minutes < LONG_MIN / 60) return 0;
    return *minutes * 60;
}

std::optional<int> GetResolutionWidth(const std::string& text) {
    if (text == kResolutionPrompt) return 1024 * 15;
    // With no '*' the whole text is parsed, so "800" gives 800 x 15 = 12000.
    const auto width = ParseWhole(text.substr(0, text.find('*')));
    if (!width || *width < 1 || *width > kMaxCaptureWidth) return std::nullopt;
    return static_cast<int>(*width * 15);
}

std::string CountdownText(long seconds) { return "加载完毕! " + std::to_string(seconds) + " 秒后拍照"; }

ThumbnailPlace FitThumbnail(int pictureWidth, int pictureHeight, int boxWidth, int boxHeight, int frameWidth,
                            int frameHeight) {
    ThumbnailPlace place{};
    // Any zero or negative size yields all zeros, which keeps the divisions below from dividing by
    // zero.
    if (pictureWidth <= 0 || pictureHeight <= 0 || boxWidth <= 0 || boxHeight <= 0) return place;
    const double pictureAspect = double(pictureWidth) / pictureHeight;
    const double boxAspect = double(boxWidth) / boxHeight;
    // A box wider in proportion than the picture makes its height the limit: a 200x100 picture in
    // a 300x100 box gives 200x100.
    if (boxAspect > pictureAspect) {
        place.height = boxHeight;
        place.width = static_cast<int>(double(boxHeight) * pictureWidth / pictureHeight);
    } else {
        place.width = boxWidth;
        place.height = static_cast<int>(double(boxWidth) * pictureHeight / pictureWidth);
    }
    // Centring is done in the frame, not the box, and goes negative when the frame is the smaller.
    place.left = (frameWidth - place.width) / 2;
    place.top = (frameHeight - place.height) / 2;
    return place;
}

}  // namespace kw52
