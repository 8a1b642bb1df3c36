// Pages of the test site that make whole-page captures hard: no DOCTYPE,
// content that scrolls inside an element, scripts that fight the scrolling
// or change the page while it is captured, images and fonts that come late,
// and a pair of pages where the first leaves state behind for the second.
// Each is made of full-width bands of kCaptureBandHeight px cycling through
// DefaultBandPalette(), so a picture of it is checked by its colours.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kw52::test {

inline constexpr int kCaptureBandHeight = 1000;
// The sidebar of /mainscroll: fixed at the left, kSidebarWidth px wide.
inline constexpr int kSidebarWidth = 240;
inline constexpr uint32_t kSidebarColor = 0x404040;
// The images of /lazy: one per band below the first, kLazyImageHeight px
// tall at the band's top, in kLazyImageColor (the bands there are white).
inline constexpr int kLazyImageHeight = 500;
inline constexpr uint32_t kLazyImageColor = 0x008080;
// /latefont: a band, then, once the page's web font has come, a second
// band kLateFontBandHeight px tall in kLateFontBandColor.
inline constexpr int kLateFontBandHeight = 2000;
inline constexpr uint32_t kLateFontBandColor = 0x804000;

// The colour of row `y` of a page made of bands (0xRRGGBB).
uint32_t CaptureBandColour(int y);

// /quirks?h=: the bands without a DOCTYPE.
std::string QuirksPage(int height);
// /bodyscroll?h=: the root element hidden at the view's height, the body
// scrolling the bands.
std::string BodyScrollerPage(int height);
// /mainscroll?h=: a fixed sidebar at the left, a fixed main element filling
// the rest of the view and scrolling the bands.
std::string MainScrollerPage(int height);
// /fights?h=&mode=: "replace" replaces every scrolling call of the page's
// script world with one that does nothing; "pin" scrolls back to the top
// whenever the page is scrolled.
std::string FightingPage(int height, std::string_view mode);
// /changing?h=&mode=: every 20 ms "prepend" puts a 10-px band at the top,
// "remove" takes 10 px off the first band, "grow" adds a 10-px band at the
// end; "endless" adds a band of kCaptureBandHeight whenever the view comes
// within 1,500 px of the end.
std::string ChangingPage(int height, std::string_view mode);
// /lazy?h=: bands with white backgrounds below the first, each with an image
// that loads only near the view: alternately loading="lazy" and a script
// watching for it to come into view; the images come from /swatch after `ms`.
std::string LazyPage(int height, long long ms);
// /swatch?c=RRGGBB&ms=: a one-colour BMP picture, answered after `ms`.
std::string SwatchImage(uint32_t colour);
// /latefont?ms=&after=: a page whose web font (/latefont.woff, answered after
// `ms`) adds the second band once it has come (or failed). With after=1 the
// page's text is set in a web font only once the page has loaded, and the
// band comes once the document's fonts are ready.
std::string LateFontPage(long long ms, bool afterLoad = false);
// /state?step=1 leaves behind what a page can (storage, cookies, the
// window's name, a scroll position, the zoom); /state?step=2 shows a band
// of kStateBandColor for each of them it finds, above its bands.
inline constexpr uint32_t kStateBandColor = 0x000000;
std::string StatePage(int step);

// /look: blocks whose colours show what a capture's options did to the page
// (white background, no margins): a banner (#banner, kLookBannerHeight px,
// kLookBannerColor), a block one view tall (100vh, kLookViewColor), a block
// its own script paints kLookScriptedColor (kLookUnscriptedColor without
// scripts), a tail (#tail, kLookTailHeight px, kLookTailColor), and a box
// (#scroller, kLookScrollerHeight px) that scrolls its content
// (kLookScrolledHeight px of kLookScrolledColor) inside itself. Under
// (prefers-color-scheme: dark) the banner is kLookDarkBannerColor, under
// (prefers-reduced-motion: reduce) the view block kLookStillViewColor.
inline constexpr int kLookBannerHeight = 100;
inline constexpr int kLookScriptedHeight = 200;
inline constexpr int kLookTailHeight = 3000;
inline constexpr uint32_t kLookBannerColor = 0xff0000;
inline constexpr uint32_t kLookViewColor = 0x00ff00;
inline constexpr uint32_t kLookScriptedColor = 0xff8000;
inline constexpr uint32_t kLookUnscriptedColor = 0x0000ff;
inline constexpr uint32_t kLookTailColor = 0xffff00;
inline constexpr int kLookScrollerHeight = 150;
inline constexpr int kLookScrolledHeight = 600;
inline constexpr uint32_t kLookScrolledColor = 0x008000;
inline constexpr uint32_t kLookDarkBannerColor = 0x000080;
inline constexpr uint32_t kLookStillViewColor = 0x808000;
std::string LookPage();

}  // namespace kw52::test
