#include "capture/page_capture.h"

#include "capture/cropped_sink.h"
#include "platform/result.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <new>
#include <set>
#include <vector>

#include <glib.h>

#include "capture/scrollbar_strip.h"
#include "platform/main_loop.h"
#include "platform/page_script.h"
#include "platform/web_browser.h"

namespace kw52 {

namespace {

const char* const kTooLong = "网页过长，内存不足，无法截图";
const char* const kUnreadable = "无法读取网页的尺寸";
const char* const kNoSnapshot = "网页引擎未能生成截图";
const char* const kKeptChanging = "the page kept changing while it was captured";
const char* const kKeptScrolling = "the page kept scrolling away from where the capture put it";
const char* const kKeptNavigating = "the page kept navigating";
const char* const kNoElementBox = "the element takes no room on the page";

// Rows handed to the sink at a time from a one-piece snapshot.
constexpr int kBandRows = 1024;
// Tiles asked for ahead of the one being joined: the engine paints the next
// ones while this process copies and encodes.
constexpr std::size_t kTilesAhead = 3;
constexpr int kTileTimeoutMs = 60000;
// Times a tile is asked for again when the view was not where it was sent.
constexpr int kScrollRetries = 2;
// How long a page must have been still (no change to the document) once
// nothing it asked for is on its way and none of its short timers is left,
// and the longest wait for all that: a page that never rests (an animation
// driven by a script) is taken as it is. The stillness only covers what is
// not seen coming: a frame's callback, an idle callback, a change made as
// an answer was read.
constexpr int kQuietMs = 100;
constexpr int kQuietLimitMs = 4000;
// A request on its way for longer than this is a stream or a long poll,
// not content still to come.
constexpr int kStreamMs = 2000;
// The longest wait for a page's web fonts.
constexpr int kFontsLimitMs = 8000;
// New pages a capture follows before it gives up on a page that navigates
// again and again.
constexpr int kNavigationsFollowed = 3;

// Every page script of the capture (resources/scripts/, platform/page_script.h)
// runs in the program's own script world: the page can neither replace what
// they call nor see what they keep.

const char* const kReleaseStateScript = "window.__kw52Hold ? (window.__kw52Hold.release(), true) : false";

const char* const kScrollLengthScript = "(document.scrollingElement || document.documentElement).scrollHeight";

const char* const kHeldScript = "window.__kw52Held ? window.__kw52Held() : true";

// The wait for fonts and images within `limitMs`; images that wait to come
// into view count when `lazy`.
std::string SettleScript(int limitMs, bool lazy) {
    return PageScriptBody(
        "settle", ScriptArgs().Set("limit", std::max(limitMs, 0)).Set("fonts", kFontsLimitMs).Set("lazy", lazy));
}

// "x,y" (a JSON string) -> where the view stood; (0, 0) for anything else.
std::pair<double, double> ScrollPosition(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
    const auto comma = text.find(',');
    double x = 0, y = 0;
    if (comma == std::string::npos || std::from_chars(text.data(), text.data() + comma, x).ec != std::errc() ||
        std::from_chars(text.data() + comma + 1, text.data() + text.size(), y).ec != std::errc())
        return {0, 0};
    return {x, y};
}

// Readies the page for measuring: its fonts and images in, the page
// still, the element that scrolls its content unrolled, and, when asked,
// scrolled through. Puts the page back as it was when it ends, unless the
// page went away meanwhile (a navigation): the new one is left alone.
class PageSetup {
public:
    // `stop` is asked while it waits: true ends the setup early (the
    // capture is cancelled).
    PageSetup(WebBrowser& browser, const CaptureOptions& options, int limitMs, std::function<bool()> stop)
        : browser_(browser), loads_(browser.LoadsStarted()), stop_(std::move(stop)) {
        saved_ = browser.EvaluateIsolatedScript("[window.scrollX, window.scrollY].join(',')");
        const auto until = Clock::now() + std::chrono::milliseconds(std::max(limitMs, 0));
        const auto left = [until] {
            return static_cast<int>(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count()));
        };
        const auto gone = [this] { return Gone(); };
        steadied_ = browser.EvaluateIsolatedScript(PageScript("steady_style")).value_or("0") != "0";
        // A page that already could react to scrolling is scrolled through
        // first: what comes as it comes into view is then on its way while
        // the page's first view is waited for, not after it.
        const bool scrolling = options.loadLazy && !options.firstViewOnly;
        std::optional<std::string> hooks;
        int covered = 0;
        if (scrolling && browser.MayReactToScrolling()) {
            hooks = browser.ScrollHooks();
            covered = ScrollThrough(left());
            if (Gone()) return;
        }
        browser.CallIsolatedAsyncFunction(SettleScript(left(), covered > 0), left() + 2000, gone);
        if (Gone()) return;
        AwaitQuiet(left());
        if (Gone()) return;
        browser.EvaluateIsolatedScript(PageScript("stale_scrollbars"));
        unrolled_ = browser.EvaluateIsolatedScript(PageScript("unroll")) == "true";
        if (!scrolling || !browser.MayReactToScrolling()) return;
        // Scrolled through again when the first pass may have missed
        // something: the content now scrolls in another element, the page
        // grew past where the pass went, or it set up new things that
        // answer scrolling (observers, handlers, lazy images, frames).
        if (covered > 0 && !unrolled_ && hooks && browser.ScrollHooks() == hooks &&
            std::atoi(browser.EvaluateIsolatedScript(kScrollLengthScript).value_or("0").c_str()) <= covered + 1)
            return;
        if (ScrollThrough(left()) > 0) {
            if (Gone()) return;
            browser.CallIsolatedAsyncFunction(SettleScript(left(), true), left() + 2000, gone);
            if (Gone()) return;
            AwaitQuiet(left());
            if (Gone()) return;
            browser.EvaluateIsolatedScript(PageScript("stale_scrollbars"));
        }
    }
    ~PageSetup() {
        if (Navigated()) return;
        ReleaseState();
        if (hidden_) browser_.EvaluateIsolatedScript(PageScript("restore_floating"));
        if (unrolled_) browser_.EvaluateIsolatedScript(PageScript("roll_back"));
        if (steadied_) browser_.EvaluateIsolatedScript(PageScript("restore_style"));
        const auto [left, top] = ScrollPosition(saved_.value_or(""));
        browser_.EvaluateIsolatedScript(PageScript("scroll_to", ScriptArgs().Set("left", left).Set("top", top)));
    }
    // Whether the top frame began to load another document since the setup
    // began: what is shown from then on is no longer the page set up.
    bool Navigated() const { return browser_.LoadsStarted() != loads_; }
    // Fixed and sticky elements, once shown in the first tile.
    void HideFloating() {
        if (hidden_) return;
        browser_.EvaluateIsolatedScript(PageScript("hide_floating"));
        hidden_ = true;
    }
    void ShowFloating() {
        if (!hidden_) return;
        browser_.EvaluateIsolatedScript(PageScript("restore_floating"));
        hidden_ = false;
    }
    // The page held in its present state while its tiles are taken, and
    // let go.
    void HoldState() {
        browser_.EvaluateIsolatedScript(PageScript("hold_state"));
        held_ = true;
    }
    void ReleaseState() {
        if (!held_) return;
        browser_.EvaluateIsolatedScript(kReleaseStateScript);
        held_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool Gone() const { return Navigated() || (stop_ && stop_()); }
    // Scrolls the page through within `limitMs`; answers the length it
    // went down to, 0 when the page is no taller than the view.
    int ScrollThrough(int limitMs) {
        const bool late = browser_.MayAnswerScrollingLate();
        const auto covered = browser_.CallIsolatedAsyncFunction(
            PageScriptBody("scroll_through", ScriptArgs().Set("limit", std::max(limitMs, 0)).Set("learn", late)),
            limitMs + 2000, [this] { return Gone(); });
        return covered ? std::max(std::atoi(covered->c_str()), 0) : 0;
    }
    // Until the page has been still for a moment and none of its own short
    // timers is still to run (a page that fills itself in a second after
    // its load), at most kQuietLimitMs.
    void AwaitQuiet(int limitMs) {
        const auto until = Clock::now() + std::chrono::milliseconds(std::clamp(limitMs, 0, kQuietLimitMs));
        const auto left = [until] {
            return static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
        };
        const auto gone = [this] { return Gone(); };
        const auto busy = [this] { return browser_.PendingSubresources(kStreamMs) > 0; };
        // A page that did not rest the first time is not waited for again.
        if (restless_) return;
        while (left() > 0 && !Gone()) {
            // Nothing on its way (a request ages out of the count while
            // this waits), none of its short timers to run, then still.
            while (left() > 0 && !Gone() && busy())
                TurnMainLoopUntil([&] { return !busy() || Gone(); }, std::min(left(), 100));
            while (left() > 0 && !Gone() && browser_.PendingPageTimers() > 0)
                TurnMainLoopUntil(gone, std::min(left(), 50));
            // A page that can change only by what is counted here needs no
            // watching for stillness: one rendering update shows it is done.
            const bool idle = !browser_.MayWorkLater();
            const bool frame = !idle || browser_.MayAnswerRendering();
            const bool asked = !idle && browser_.MayAskForFrames();
            const ScriptArgs words = ScriptArgs()
                                         .Set("limit", std::max(left(), 0))
                                         .Set("settle", kQuietMs)
                                         .Set("idle", idle)
                                         .Set("frame", frame)
                                         .Set("asked", asked);
            const auto quiet = browser_.CallIsolatedAsyncFunction(PageScriptBody("quiet", words), left() + 2000, gone);
            if (Gone()) return;
            if (!busy() && browser_.PendingPageTimers() == 0 && (quiet != "\"idle\"" || !browser_.MayWorkLater()))
                return;
        }
        restless_ = left() <= 0;
    }

    WebBrowser& browser_;
    const unsigned long loads_;
    const std::function<bool()> stop_;
    std::optional<std::string> saved_;
    bool unrolled_ = false, hidden_ = false, restless_ = false, steadied_ = false, held_ = false;
};

class BusyGuard {
public:
    explicit BusyGuard(WebBrowser* browser) : browser_(browser), owned_(Running().insert(browser).second) {}
    ~BusyGuard() {
        if (owned_) Running().erase(browser_);
    }
    bool owned() const { return owned_; }

private:
    static std::set<WebBrowser*>& Running() {
        static std::set<WebBrowser*> running;
        return running;
    }
    WebBrowser* browser_;
    bool owned_;
};

// Turns snapshot rows into the picture's bands, in order: the page's rows,
// the drawn scroll bar beside them, and padding below.
class BandWriter {
public:
    BandWriter(PictureSink& sink, int width, int height, int stripX, uint32_t background, bool strip,
               const CaptureHooks& hooks)
        : sink_(sink),
          width_(width),
          height_(height),
          stripX_(stripX),
          background_(background),
          strip_(strip),
          hooks_(hooks) {}

    // The surface's rows [fromRow, fromRow + rows) become the picture's next
    // rows. They are handed on where they are, without a copy; the scroll
    // bar, when kept, is painted over the surface's own columns.
    bool put(const Cairo::RefPtr<Cairo::ImageSurface>& surface, int fromRow, int rows) {
        if (cancelled()) return false;
        surface->flush();
        unsigned char* data = surface->get_data();
        const std::size_t stride = surface->get_stride();
        const auto owner = std::make_shared<Cairo::RefPtr<Cairo::ImageSurface>>(surface);
        for (int done = 0; done < rows;) {
            const int count = std::min({kBandRows, rows - done, height_ - row_});
            if (count <= 0) return true;
            unsigned char* first = data + std::size_t(fromRow + done) * stride;
            bool sent;
            if (surface->get_width() >= width_) {
                if (strip_) PaintScrollbarStrip(first, stride, count, stripX_, width_ - stripX_, row_, height_);
                sent = send(PictureBand{owner, first, stride, width_, count});
            } else {
                auto band = std::make_shared<Picture>(width_, count, background_);
                band->copyRows(0, first, stride, surface->get_width(), count);
                if (strip_) PaintScrollbarStrip(*band, stripX_, width_ - stripX_, row_, height_);
                sent = send(PictureBand::Of(std::move(band)));
            }
            if (!sent) return false;
            done += count;
        }
        return true;
    }
    // Pads the picture to its full height and hands on its last band, which
    // is held back until then: the sink may end the file with it, and the
    // capture first checks that the page held still.
    bool finish() {
        while (row_ < height_) {
            auto band = std::make_shared<Picture>(width_, std::min(kBandRows, height_ - row_), background_);
            if (strip_) PaintScrollbarStrip(*band, stripX_, width_ - stripX_, row_, height_);
            if (!send(PictureBand::Of(std::move(band)))) return false;
        }
        if (!last_) return true;
        PictureBand band = std::move(*last_);
        last_.reset();
        return deliver(std::move(band));
    }
    bool stopped() const { return stopped_; }
    bool cancelled() const { return hooks_.cancelled && hooks_.cancelled(); }

private:
    bool send(PictureBand band) {
        row_ += band.rows;
        if (row_ >= height_) {
            last_ = std::move(band);
            return true;
        }
        return deliver(std::move(band));
    }
    bool deliver(PictureBand band) {
        const int rows = band.rows;
        if (!sink_.put(std::move(band))) {
            stopped_ = true;
            return false;
        }
        delivered_ += rows;
        if (hooks_.progress) hooks_.progress(std::min(delivered_, height_), height_);
        return true;
    }

    PictureSink& sink_;
    const int width_, height_, stripX_;
    const uint32_t background_;
    const bool strip_;
    const CaptureHooks& hooks_;
    int row_ = 0, delivered_ = 0;
    std::optional<PictureBand> last_;
    bool stopped_ = false;
};

// How one pass over the page ended.
enum class Pass {
    Done,       // every row of the measured length was handed on
    Failed,     // the engine gave no picture
    Stopped,    // the sink stopped it
    Changed,    // the page's layout moved under the capture
    Scrolled,   // the view was not where the capture put it
    Navigated,  // the page went on to another document
};

// Whole document in one snapshot.
Pass CaptureInOnePiece(WebBrowser& browser, const PageSetup& setup, BandWriter& writer, int pageRows) {
    const auto surface = browser.Snapshot(WebBrowser::SnapshotRegion::FullDocument);
    if (setup.Navigated()) return Pass::Navigated;
    if (!surface) return Pass::Failed;
    if (!writer.put(surface.value(), 0, std::min(pageRows, surface.value()->get_height()))) return Pass::Stopped;
    return Pass::Done;
}

// One view height of the page: where the view was before and after the
// engine painted it, and the visible part, as the engine answers them.
struct Tile {
    int y = 0;
    bool scrolled = false, snapped = false, checked = false;
    std::optional<std::string> reached, after;
    Cairo::RefPtr<Cairo::ImageSurface> surface;
};

std::shared_ptr<Tile> RequestTile(WebBrowser& browser, int y) {
    auto tile = std::make_shared<Tile>();
    tile->y = y;
    browser.EvaluateIsolatedScriptAsync(PageScript("tile_scroll", ScriptArgs().Set("top", y)),
                                        [tile](std::optional<std::string> json) {
                                            tile->reached = std::move(json);
                                            tile->scrolled = true;
                                        });
    browser.SnapshotAsync(WebBrowser::SnapshotRegion::Visible,
                          [tile](Cairo::RefPtr<Cairo::ImageSurface> surface, std::string) {
                              tile->surface = std::move(surface);
                              tile->snapped = true;
                          });
    browser.EvaluateIsolatedScriptAsync("Math.round(window.scrollY)", [tile](std::optional<std::string> json) {
        tile->after = std::move(json);
        tile->checked = true;
    });
    return tile;
}

// False after the time limit, or once the capture is cancelled.
bool AwaitTile(const Tile& tile, const BandWriter& writer) {
    return TurnMainLoopUntil([&] { return (tile.scrolled && tile.snapped && tile.checked) || writer.cancelled(); },
                             kTileTimeoutMs) &&
           !writer.cancelled();
}

// "a,b,c" (a JSON string) -> {a, b, c}.
std::vector<long> Numbers(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
    std::vector<long> numbers;
    for (std::size_t start = 0; start <= text.size();) {
        const auto comma = text.find(',', start);
        numbers.push_back(std::atol(text.substr(start, comma - start).c_str()));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return numbers;
}

// Scrolls the view down the page one view height at a time and joins the
// visible parts. The view keeps its size, so the page keeps its layout.
// The engine carries out scrolls and snapshots in order, so the next tiles
// are asked for before this one is joined. Each tile is checked: the view
// stood where it was sent (the page's end aside) while it was painted, and
// the page's layout had not moved. Scrolling is in CSS pixels, the surfaces
// are in device pixels.
Pass CaptureInTiles(WebBrowser& browser, PageSetup& setup, BandWriter& writer, int pageHeight, int scale) {
    std::deque<std::shared_ptr<Tile>> ahead;
    const auto drain = [&] {
        for (const auto& tile : ahead) AwaitTile(*tile, writer);
        ahead.clear();
    };
    Pass pass = Pass::Done;
    int step = 0;  // the view's height, once the first tile tells it
    int next = 0;  // where the next tile asked for starts
    int retries = 0;
    for (int y = 0; y < pageHeight;) {
        if (ahead.empty()) next = y;
        while (ahead.size() < (step > 0 ? kTilesAhead : 1) && next < pageHeight) {
            ahead.push_back(RequestTile(browser, next));
            next += std::max(step, 1);
        }
        const std::shared_ptr<Tile> tile = ahead.front();
        ahead.pop_front();
        const bool answered = AwaitTile(*tile, writer);
        if (setup.Navigated()) {
            pass = Pass::Navigated;
            break;
        }
        if (!answered || !tile->reached || !tile->after || !tile->surface) {
            pass = Pass::Failed;
            break;
        }
        if (tile->y != y) continue;  // asked for on a guess that did not hold
        const std::vector<long> reached = Numbers(*tile->reached);
        if (reached.size() != 3) {
            pass = Pass::Failed;
            break;
        }
        const long at = reached[0], end = reached[1];
        if (reached[2] != 1) {
            pass = Pass::Changed;
            break;
        }
        const bool placed = std::atol(tile->after->c_str()) == at && (at == y || (at < y && at == end));
        if (!placed) {
            // Sent again from here; a page that keeps moving the view fails.
            drain();
            if (++retries > kScrollRetries) {
                pass = Pass::Scrolled;
                break;
            }
            continue;
        }
        retries = 0;
        const int offset = y - static_cast<int>(at);
        const int surfaceRows = tile->surface->get_height() / scale;
        if (offset >= surfaceRows) {  // the page ends above the length measured
            pass = Pass::Changed;
            break;
        }
        const int rows = std::min(surfaceRows - offset, pageHeight - y);
        if (!writer.put(tile->surface, offset * scale, rows * scale)) {
            pass = Pass::Stopped;
            break;
        }
        y += rows;
        setup.HideFloating();
        if (step == 0) {
            step = surfaceRows;
        } else if (rows != step) {
            drain();  // the page did not scroll as planned: ask again from here
        }
    }
    // A cancelled capture waits for nothing more: its window is going away;
    // nor does one whose page went away.
    if (writer.cancelled()) return Pass::Stopped;
    if (pass == Pass::Navigated) return pass;
    drain();
    return pass;
}

struct Measure {
    PageMetrics metrics;
    int height = 0;
};

// A picture is never shorter than the view: a short page shows the rest of
// the view in its background, as on the screen.
std::optional<Measure> MeasurePage(WebBrowser& browser) {
    const auto answer = browser.EvaluateIsolatedScript(PageScript("page_metrics"));
    const auto metrics = answer ? ParsePageMetrics(*answer) : std::nullopt;
    if (!metrics) return std::nullopt;
    return Measure{*metrics, std::max(DocumentHeight(*metrics), metrics->viewHeight)};
}

}  // namespace

bool WholePictureSink::restart(int width, int height, uint32_t background) {
    row_ = 0;
    return begin(width, height, background);
}

bool WholePictureSink::begin(int width, int height, uint32_t background) {
    row_ = 0;
    try {
        picture = std::make_shared<Picture>(width, height, background);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

bool WholePictureSink::put(PictureBand band) {
    const int rows = std::min(band.rows, picture->height() - row_);
    if (rows > 0) picture->copyRows(row_, band.data, band.stride, band.width, rows);
    row_ += band.rows;
    return true;
}

CaptureResult CaptureDocument(WebBrowser& browser, const CaptureOptions& options) {
    return CaptureDocument(browser, options, CaptureHooks{});
}

CaptureResult CaptureDocument(WebBrowser& browser, const CaptureOptions& options, const CaptureHooks& hooks) {
    WholePictureSink sink;
    CaptureResult result = CaptureDocument(browser, options, hooks, sink);
    if (result) result.value().picture = std::move(sink.picture);
    return result;
}

int SetupPercent(int elapsedMs) {
    // Two seconds take it half-way, four three quarters.
    return static_cast<int>(kSetupPercent * (1.0 - std::exp2(-std::max(elapsedMs, 0) / 2000.0)));
}

int RowsPercent(long long rowsDone, long long rows) {
    if (rows <= 0) return kSetupPercent;
    return kSetupPercent + static_cast<int>(std::clamp(rowsDone, 0LL, rows) * (100 - kSetupPercent) / rows);
}

namespace {

// Tells `tell` how long the readying has taken, every 200 ms while it lives
// (the main loop turns in its waits).
class SetupTicks {
public:
    explicit SetupTicks(const std::function<void(int)>& tell) : tell_(tell), start_(g_get_monotonic_time()) {
        if (!tell_) return;
        source_ = g_timeout_add(200, &SetupTicks::Tick, this);
    }
    ~SetupTicks() {
        if (source_) g_source_remove(source_);
    }
    SetupTicks(const SetupTicks&) = delete;
    SetupTicks& operator=(const SetupTicks&) = delete;

private:
    static gboolean Tick(gpointer data) {
        auto* self = static_cast<SetupTicks*>(data);
        self->tell_(static_cast<int>((g_get_monotonic_time() - self->start_) / 1000));
        return G_SOURCE_CONTINUE;
    }
    const std::function<void(int)>& tell_;
    const gint64 start_;
    guint source_ = 0;
};

// One capture of the page the view shows now, set up, measured and drawn,
// with the change check. `begun` tells whether the sink was begun already
// (by a capture of a page the view showed before).
class PageCapture {
public:
    PageCapture(WebBrowser& browser, const CaptureOptions& options, const CaptureHooks& hooks, PictureSink& sink,
                Error& failure, bool& begun)
        : browser_(browser), options_(options), hooks_(hooks), sink_(sink), failure_(failure), begun_(begun) {}

    // Pass::Done, Pass::Navigated when the page went away, or how it failed
    // (`failure` set: its sentence stays empty when the sink stopped it).
    Pass Run(int limitMs) {
        std::optional<PageSetup> readied;
        {
            const SetupTicks ticks(hooks_.setupProgress);
            readied.emplace(browser_, options_, limitMs, [this] { return Cancelled(); });
        }
        PageSetup& setup = *readied;
        if (setup.Navigated()) return Pass::Navigated;
        if (Cancelled()) return Pass::Stopped;
        const int scale = browser_.ScaleFactor();
        // A page that changes while it is captured is captured once more;
        // when it changes again, the second picture stands if every one of
        // its pieces came from one layout (a page that only grows at its end).
        Pass pass = Pass::Done;
        for (int attempt = 1; attempt <= 2; ++attempt) {
            // The element first: unrolling it can change the page's length.
            std::optional<PictureRect> element;
            if (!options_.selector.empty()) {
                auto box = ElementBox();
                if (!box.ok()) return Fail(box.error().message);
                element = box.value();
            }
            const auto measure = MeasurePage(browser_);
            if (setup.Navigated()) return Pass::Navigated;
            if (Cancelled()) return Pass::Stopped;
            if (!measure) return Fail(kUnreadable);
            const PictureSize size = PlanPicture(measure->metrics.viewWidth, HeightToTake(*measure), options_);
            cutFrom_ = HeightToTake(*measure) < measure->height && !options_.firstViewOnly ? measure->height : 0;
            if (size.width <= 0 || size.height <= 0) return Fail(kUnreadable);
            if (static_cast<long long>(size.height) * scale > 2147483647LL) return Fail(kTooLong);
            // An element's box, in the picture's pixels, with its padding.
            std::optional<PictureRect> crop;
            if (element) {
                const int pad = std::max(options_.padding, 0);
                crop = CroppedSink::Within(
                    PictureRect{(element->x - pad) * scale, (element->y - pad) * scale,
                                (element->width + 2 * pad) * scale, (element->height + 2 * pad) * scale},
                    size.width * scale, size.height * scale);
                if (crop->width <= 0 || crop->height <= 0) return Fail(kNoElementBox);
            }
            if (hooks_.checkSize) {
                const int width = crop ? crop->width : size.width * scale;
                const int height = crop ? crop->height : size.height * scale;
                if (Status fits = hooks_.checkSize(width, height); !fits) {
                    failure_ = fits.error();
                    return Pass::Failed;
                }
            }
            const uint32_t background = measure->metrics.background;
            CroppedSink cropped(sink_, crop.value_or(PictureRect{}));
            PictureSink& target = crop ? static_cast<PictureSink&>(cropped) : sink_;
            if (!begun_ ? !target.begin(size.width * scale, size.height * scale, background)
                        : !target.restart(size.width * scale, size.height * scale, background))
                return Fail(!begun_ ? kTooLong : attempt == 1 ? kKeptNavigating : kKeptChanging);
            begun_ = true;
            browser_.EvaluateIsolatedScript(PageScript("mark_layout"));
            setup.ShowFloating();
            setup.HoldState();
            BandWriter writer(target, size.width * scale, size.height * scale, size.pageWidth * scale, background,
                              options_.keepScrollbar, hooks_);
            // The first view alone is one tile: the whole document is not painted for it.
            pass = static_cast<long long>(size.pageHeight) * scale <= kSnapshotHeightLimit && !options_.firstViewOnly
                       ? CaptureInOnePiece(browser_, setup, writer, size.pageHeight * scale)
                       : Pass::Failed;
            if (pass == Pass::Failed && !writer.stopped())
                pass = CaptureInTiles(browser_, setup, writer, size.pageHeight, scale);
            if (Cancelled()) return Pass::Stopped;
            if (pass == Pass::Done) {
                const auto after = MeasurePage(browser_);
                const bool held = browser_.EvaluateIsolatedScript(kHeldScript) == "true";
                if (!held) {
                    pass = Pass::Changed;
                } else if (!after || HeightToTake(*after) != HeightToTake(*measure)) {
                    if (attempt == 1) pass = Pass::Changed;
                }
            }
            // The last band goes out only once the page is known to be the
            // one drawn from the first band on.
            if (setup.Navigated()) return Pass::Navigated;
            setup.ReleaseState();
            if (pass == Pass::Done) {
                if (!writer.finish()) return Pass::Stopped;
                return pass;
            }
            if (pass != Pass::Changed && pass != Pass::Scrolled) break;
        }
        switch (pass) {
            case Pass::Changed: failure_.message = kKeptChanging; break;
            case Pass::Scrolled: failure_.message = kKeptScrolling; break;
            case Pass::Failed: failure_.message = kNoSnapshot; break;
            default: break;  // stopped by the sink, which knows why
        }
        return pass;
    }

private:
    bool Cancelled() const { return hooks_.cancelled && hooks_.cancelled(); }

public:
    // The page's length when the picture stops short of it (maxHeight).
    int cutFrom() const { return cutFrom_; }

private:
    // Where the element the options name is in the document (CSS px), once
    // any scrolling of its own is unrolled.
    Result<PictureRect> ElementBox() {
        const auto answer =
            browser_.EvaluateIsolatedScript(PageScript("element_box", ScriptArgs().Set("selector", options_.selector)));
        if (!answer || *answer == "\"bad\"")
            return kw52::Fail(ErrorKind::BadInput, "not a CSS selector: " + options_.selector);
        if (*answer == "\"none\"") return kw52::Fail(ErrorKind::BadInput, "no element matches " + options_.selector);
        std::string text = *answer;
        text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
        double box[4] = {};
        if (std::sscanf(text.c_str(), "%lf,%lf,%lf,%lf", &box[0], &box[1], &box[2], &box[3]) != 4)
            return kw52::Fail(ErrorKind::PageFailed, kUnreadable);
        // Whole pixels that hold all of the box.
        const int left = int(std::floor(box[0])), top = int(std::floor(box[1]));
        return PictureRect{left, top, int(std::ceil(box[0] + box[2])) - left, int(std::ceil(box[1] + box[3])) - top};
    }

    // The rows of the page the picture takes: all of them, or the first view's.
    int HeightToTake(const Measure& measure) const {
        const int height =
            options_.firstViewOnly ? std::min(measure.height, measure.metrics.viewHeight) : measure.height;
        return options_.maxHeight > 0 ? std::min(height, options_.maxHeight) : height;
    }
    Pass Fail(std::string error) {
        failure_.message = std::move(error);
        return Pass::Failed;
    }

    WebBrowser& browser_;
    const CaptureOptions& options_;
    const CaptureHooks& hooks_;
    PictureSink& sink_;
    Error& failure_;
    bool& begun_;
    int cutFrom_ = 0;
};

}  // namespace

CaptureResult CaptureDocument(WebBrowser& browser, const CaptureOptions& options, const CaptureHooks& hooks,
                              PictureSink& sink) {
    BusyGuard guard(&browser);
    if (!guard.owned()) return Fail(ErrorKind::Busy, "");
    const auto cancelled = [&] { return hooks.cancelled && hooks.cancelled(); };
    const Error stopped = Fail(ErrorKind::Cancelled, "");
    if (cancelled()) return stopped;
    // A page that goes on to another document while it is captured (a
    // script sets its location) is never joined with the new one: the new
    // page is let load and captured from its top, a few times at most.
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::milliseconds(std::max(options.settleTimeoutMs, 0));
    const auto left = [until] {
        return static_cast<int>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count()));
    };
    bool begun = false;
    CapturedPage page;
    for (int navigations = 0;; ++navigations) {
        if (navigations > 0) {
            if (navigations > kNavigationsFollowed) return Fail(ErrorKind::PageFailed, kKeptNavigating);
            TurnMainLoopUntil([&] { return !browser.IsLoading() || cancelled(); }, left());
            if (cancelled()) return stopped;
            // A page it went on to that never completes did not keep
            // navigating: it was not let finish.
            if (browser.IsLoading())
                return Fail(ErrorKind::PageFailed, "the page went on to " + browser.Url() + ", which did not complete");
            page.address = browser.Url();
        }
        Error failure = Fail(ErrorKind::PageFailed, "");
        PageCapture capture(browser, options, hooks, sink, failure, begun);
        const Pass pass = capture.Run(left());
        if (cancelled()) return stopped;
        page.cutFrom = capture.cutFrom();
        if (pass == Pass::Done) return page;
        if (pass != Pass::Navigated) return failure;
    }
}

}  // namespace kw52
