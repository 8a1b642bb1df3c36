/*
 * Turns what a page reports about itself into a capture picture's size. ParseCssColor reads
 * computed CSS colours, ParsePageMetrics splits a bar-separated and possibly quoted result into
 * PageMetrics, DocumentHeight picks the page's full height from those numbers, and PlanPicture
 * adds or drops the scrollbar column and the raised bottom rows as the options ask.
 */
#include "capture/capture_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace kw52 {

std::optional<uint32_t> ParseCssColor(const std::string& css) {
    int r, g, b;
    double a = 1;
    // The rgba form is tried first; an rgb string leaves the alpha at 1. Components are clamped,
    // so "rgb(300, 0, 0)" gives 0xFFFF0000.
    if (std::sscanf(css.c_str(), "rgba(%d, %d, %d, %lf)", &r, &g, &b, &a) == 4 ||
        std::sscanf(css.c_str(), "rgb(%d, %d, %d)", &r, &g, &b) == 3) {
        // A fully transparent colour counts as no colour at all.
        if (a <= 0) return std::nullopt;
        auto clamp = [](int v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); };
        return 0xFF000000u | (clamp(r) << 16) | (clamp(g) << 8) | clamp(b);
    }
    return std::nullopt;
}

std::optional<PageMetrics> ParsePageMetrics(const std::string& json) {
    std::string text = json;
    // One pair of surrounding quotes is stripped, as a string result arrives quoted.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    std::vector<std::string> fields;  // empty fields count: the colour may be ""
    // Every bar starts a new field, so "a||b" gives three fields with an empty middle one.
    for (std::string::size_type start = 0;;) {
        const auto bar = text.find('|', start);
        fields.push_back(text.substr(start, bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    if (fields.size() != 9 && fields.size() != 10) return std::nullopt;
    PageMetrics m;
    // A field std::stod or std::stoi cannot read throws, and the whole result is refused.
    try {
        m.bodyScrollHeight = std::stod(fields[0]);
        m.bodyOffsetHeight = std::stod(fields[1]);
        m.bodyClientHeight = std::stod(fields[2]);
        m.documentScrollHeight = std::stod(fields[3]);
        m.documentOffsetHeight = std::stod(fields[4]);
        m.documentClientHeight = std::stod(fields[5]);
        m.viewWidth = std::stoi(fields[6]);
        m.viewHeight = std::stoi(fields[7]);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // An unreadable or transparent background falls back to opaque white.
    m.background = ParseCssColor(fields[8]).value_or(0xFFFFFFFFu);
    // Only a tenth field of exactly "1" turns quirks mode on; nine fields mean standards mode.
    m.quirks = fields.size() == 10 && fields[9] == "1";
    return m;
}

int DocumentHeight(const PageMetrics& m) {
    if (m.quirks) {
        // In quirks mode the body's scroll height counts only when it exceeds the body's client
        // height.
        const double scrolled = m.bodyScrollHeight > m.bodyClientHeight ? m.bodyScrollHeight : 0;
        const double height = std::max({scrolled, m.bodyOffsetHeight, m.documentOffsetHeight});
        if (!(height > 0)) return 0;
        // The cap leaves room for PlanPicture to add kRaisedBottomRows without overflowing int;
        // the !(height > 0) test also turns NaN into 0.
        return static_cast<int>(std::min(std::ceil(height), 2147483647.0 - kRaisedBottomRows));
    }
    // The body's scroll height plus what its box adds beyond its client area: scroll 2000, offset
    // 1010 and client 1000 give 2010.
    const double body = m.bodyScrollHeight + (m.bodyOffsetHeight - m.bodyClientHeight);
    // The root element's scroll height is at least the view's height, so it
    // only counts when the page really scrolls; its own box (which holds the
    // body's margins) always counts.
    const double scrolled = m.documentScrollHeight > m.documentClientHeight ? m.documentScrollHeight : 0;
    const double height = std::max({body, m.documentOffsetHeight, scrolled});
    if (!(height > 0)) return 0;
    return static_cast<int>(std::min(std::ceil(height), 2147483647.0 - kRaisedBottomRows));
}

// The page is the view less the scrollbar column, never negative; keepScrollbar puts that column
// back in the picture's width, and raiseBottom adds kRaisedBottomRows below the page.
PictureSize PlanPicture(int viewWidth, int documentHeight, const CaptureOptions& options) {
    PictureSize size;
    size.pageWidth = std::max(viewWidth - kScrollbarWidth, 0);
    size.width = options.keepScrollbar ? std::max(viewWidth, 0) : size.pageWidth;
    size.pageHeight = std::max(documentHeight, 0);
    size.height = size.pageHeight + (options.raiseBottom ? kRaisedBottomRows : 0);
    return size;
}

}  // namespace kw52
