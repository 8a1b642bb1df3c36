/*
 * Turns a resolution text into a window placement: the text is split at its first "*", and both
 * halves must pass ParsePixels, so "800*600*1" fails on its height half.
 */
#include "browser/resolution_text.h"

#include <charconv>

namespace kw52 {

namespace {
// A whole number of 1 to 5 digits, nothing else.
bool ParsePixels(const std::string& text, int& value) {
    // Five digits at most keep from_chars inside int range; zero is rejected after parsing.
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value > 0;
}
}  // namespace

std::optional<ResolutionPlacement> PlacementForResolution(const std::string& text) {
    const auto star = text.find('*');
    if (star == std::string::npos) return std::nullopt;
    int width = 0, height = 0;
    if (!ParsePixels(text.substr(0, star), width) || !ParsePixels(text.substr(star + 1), height)) return std::nullopt;
    return ResolutionPlacement{0, 0, width + 8, height + 8};
}

}  // namespace kw52
