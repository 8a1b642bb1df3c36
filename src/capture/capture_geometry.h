// The arithmetic of a whole-page capture, free of any display: how tall the
// document is, how large the picture is, and which colour pads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kw52 {

struct CaptureOptions {
    bool keepScrollbar = false;  // the picture includes the view's 16-px scroll-bar strip
    bool raiseBottom = false;    // the picture is 13 rows taller, in the page's background
    // Scroll through the page before measuring it, so that what loads as it
    // comes into view (lazy images) is there, as for a user scrolling down.
    bool loadLazy = false;
    // The longest wait for the page's web fonts and images before measuring.
    int settleTimeoutMs = 10000;
    // Only the first view of the page, as a user sees it without scrolling
    // (nothing is scrolled through).
    bool firstViewOnly = false;
    // Only the box of the first element that matches this CSS selector
    // ("" for the whole page), with `padding` CSS px around it; an element
    // that scrolls inside itself is unrolled first, so all of it is there.
    std::string selector;
    int padding = 0;
    // The most of the page's length (CSS px) the picture holds; 0 for all.
    int maxHeight = 0;
};

constexpr int kScrollbarWidth = 16;
constexpr int kRaisedBottomRows = 13;
// The tallest document the engine snapshots in one piece.
constexpr int kSnapshotHeightLimit = 32767;

// What the page reports about itself, in CSS pixels.
struct PageMetrics {
    double bodyScrollHeight = 0, bodyOffsetHeight = 0, bodyClientHeight = 0;
    double documentScrollHeight = 0, documentOffsetHeight = 0, documentClientHeight = 0;
    int viewWidth = 0, viewHeight = 0;
    uint32_t background = 0xFFFFFFFFu;
    // A page without a DOCTYPE: its body, not its root element, is the one
    // that scrolls, and the body's client height is the view's.
    bool quirks = false;
};

// Parses the page's answer to the page script page_metrics.js.
std::optional<PageMetrics> ParsePageMetrics(const std::string& json);

// The document's scroll length: the body's scroll height plus its border
// (offset - client), but never less than the root element's height (which
// holds the body's margins) nor, on a page that scrolls, its scroll height.
// In quirks mode the body is the scrolling element: its scroll height is the
// document's scroll length (its client height is the view's, so the body
// formula would count the view twice).
int DocumentHeight(const PageMetrics& metrics);

struct PictureSize {
    int width = 0;  // the whole picture
    int height = 0;
    int pageWidth = 0;   // columns that come from the page (the rest is the scroll bar)
    int pageHeight = 0;  // rows that come from the page (the rest is padding)
};
PictureSize PlanPicture(int viewWidth, int documentHeight, const CaptureOptions& options);

// "rgb(1, 2, 3)" / "rgba(1, 2, 3, 0.5)" -> 0xFFrrggbb; nullopt for a
// transparent or unreadable colour.
std::optional<uint32_t> ParseCssColor(const std::string& css);

}  // namespace kw52
