// Pages of the test site that trip up a whole-page capture into a wrong
// picture: one that goes on to another page while it is captured, a body
// that hides what overflows it, content that appears only once scrolled
// to, images a script loads late, content that comes after the load,
// content laid out only near the view, scroll snapping, and popups.
// Each is made of full-width blocks of known colours, so a picture of it
// is checked by its pixels.
#pragma once

#include <cstdint>
#include <string>

namespace httplib {
class Server;
}

namespace kw52::test {

// /hostile/navigate?h=&c=RRGGBB&to=RRGGBB&ms=&hops=: a page of colour c,
// h px tall, that `ms` after its load goes on to the same page in colour
// `to` (which goes back to c) while hops > 0, one hop fewer each time.
std::string NavigatingPage(int height, uint32_t colour, uint32_t to, long long ms, long long hops);

// /hostile/clipped?h=: html and body as tall as the view, the body hiding
// what overflows it, and h px of bands (kCaptureBandHeight each, in
// CaptureBandColour) inside it.
std::string ClippedBodyPage(int height);

// /hostile/reveal?h=&later=: h px of bands, each invisible until an
// IntersectionObserver sees it come into view; no images. With `later`,
// the observer is made at once but given the bands that many ms after
// the load.
std::string RevealedOnScrollPage(int height, long long laterMs);

// /hostile/throttled?n=, /hostile/observed?n= and /hostile/loader?n=&by=&ms=:
// n images (/swatch, in kLateImageColor), each kLateImageHeight px tall at
// the top of a white block kLateBlockHeight px tall, given their address
// only once a script of the page sees them in view. "throttled": a scroll
// handler that runs at most every 250 ms (its last call on a timer);
// "observed": an IntersectionObserver, 400 ms after it saw them. The
// loader's `by`, as common lazy loaders do it: "leading" a scroll handler
// that ignores scroll events less than `ms` after the last one it took
// (no timer); "dwell" an observer that loads an image once it has been in
// view for `ms`, forgetting one that leaves the view before; "settled" a
// scroll handler that loads what is in view once scrolling has stopped
// for `ms`.
inline constexpr int kLateBlockHeight = 700;
inline constexpr int kLateImageHeight = 400;
inline constexpr uint32_t kLateImageColor = 0x2050a0;
std::string LateImagesPage(int count, const std::string& by, long long ms);

// /hostile/late?ms=: a kLateFirstHeight-px band in kLateFirstColor; `ms`
// after the load a kLateAddedHeight-px band in kLateAddedColor is put below.
// /hostile/typeset?by=: the same first band, then, from just after the
// load, kTypesetSteps bands of kTypesetStepHeight px in kLateAddedColor, one
// every 100 ms, each step's timer set by the one before; or, with `by`, one
// every 30 ms told by what no timer count sees: "frames" (a frame loop),
// "messages" (messages the page sends itself) or "worker" (a worker's
// messages).
inline constexpr int kLateFirstHeight = 500;
inline constexpr uint32_t kLateFirstColor = 0x606060;
inline constexpr int kLateAddedHeight = 3000;
inline constexpr uint32_t kLateAddedColor = 0xa02050;
inline constexpr int kTypesetSteps = 15;
inline constexpr int kTypesetStepHeight = 100;
std::string LateContentPage(long long ms);
std::string TypesettingPage(const std::string& by);

// /hostile/pinned?h=: a sticky header (top:-1px) kPinnedTallHeight px tall
// in kPinnedTallColor, then h px of bands. Once the header is not wholly in
// view (the page scrolled), an IntersectionObserver pins it, 50 ms later:
// it becomes kPinnedSlimHeight px in kPinnedSlimColor, moving everything
// below it, as documentation sites' headers do. Scrolled back to the top,
// it is tall again.
inline constexpr int kPinnedTallHeight = 200;
inline constexpr int kPinnedSlimHeight = 50;
inline constexpr uint32_t kPinnedTallColor = 0x204060;
inline constexpr uint32_t kPinnedSlimColor = 0x604020;
std::string PinnedHeaderPage(int height);

// /hostile/slowfont?ms=: a kSlowFontPageHeight-px band in kSlowFontColor
// under a line of text in a web font named in the page's style sheet,
// whose server (/latefont.woff) answers only after `ms`: the page's load
// waits for it.
inline constexpr int kSlowFontPageHeight = 1500;
inline constexpr uint32_t kSlowFontColor = 0x40a040;
std::string SlowFontPage(long long ms);

// /hostile/endless: bands (kCaptureBandHeight each, in CaptureBandColour)
// to which a scroll handler adds kEndlessStep px more whenever the view
// comes near the end, without end, as endless feeds do.
inline constexpr int kEndlessStep = 4000;
std::string EndlessPage();

// /hostile/worker: a kWorkerPageHeight-px band in kWorkerColor whose script
// registers /hostile/worker.js for the whole site and, once the worker is
// active, marks its band (id "registering") with data-ready="1". The
// worker answers every fetch of the site with a page of that band alone.
inline constexpr int kWorkerPageHeight = 900;
inline constexpr uint32_t kWorkerColor = 0xc01010;
std::string ServiceWorkerPage();
std::string ServiceWorkerScript();

// /hostile/sections?n=: n sections of kCaptureBandHeight px in
// CaptureBandColour, each laid out only near the view
// (content-visibility:auto) and guessed kSectionGuessHeight px tall
// elsewhere.
inline constexpr int kSectionGuessHeight = 5000;
std::string SkippedSectionsPage(int count);

// /hostile/snap?h=: h px of bands, the view snapping to the top of each.
std::string SnappingPage(int height);

// /hostile/popups: a page that opens windows from its load on, over and
// over, and whose button (id "storm", kStormButton px square at the top
// left) opens kStormWindows at a click. Each window it opens shows
// /about.php. The page counts the windows it asked for in `tries` and
// those it got in `opened`.
inline constexpr int kStormButton = 200;
inline constexpr int kStormWindows = 20;
std::string PopupStormPage();

// Adds the routes above to the site's server.
void AddHostilePages(httplib::Server& server);

}  // namespace kw52::test
