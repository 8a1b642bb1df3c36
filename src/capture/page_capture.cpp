#include "capture/page_capture.h"

#include <algorithm>
#include <deque>
#include <new>
#include <set>

#include "capture/scrollbar_strip.h"
#include "platform/main_loop.h"
#include "platform/web_browser.h"

namespace kw52 {

namespace {

const char* const kTooLong = "网页过长，内存不足，无法截图";
const char* const kUnreadable = "无法读取网页的尺寸";
const char* const kNoSnapshot = "网页引擎未能生成截图";

// Rows handed to the sink at a time from a one-piece snapshot.
constexpr int kBandRows = 1024;
// Tiles asked for ahead of the one being joined: the engine paints the next
// ones while this process copies and encodes.
constexpr std::size_t kTilesAhead = 3;
constexpr int kTileTimeoutMs = 60000;

// Fixed and sticky elements sit at the top of every tile of a scrolled view;
// after the first tile they are hidden so that they appear once, at the top.
const char* const kHideFloatingScript = R"JS((function(){
  var hidden = [];
  var all = document.getElementsByTagName('*');
  for (var i = 0; i < all.length; i++) {
    var p = getComputedStyle(all[i]).position;
    if (p == 'fixed' || p == 'sticky') hidden.push(all[i]);
  }
  hidden.forEach(function(el){
    el.dataset.kw52Visibility = el.style.getPropertyValue('visibility');
    el.dataset.kw52Priority = el.style.getPropertyPriority('visibility');
    el.style.setProperty('visibility', 'hidden', 'important');
  });
  window.__kw52Hidden = hidden;
  return hidden.length;
})())JS";

const char* const kRestoreFloatingScript = R"JS((function(){
  (window.__kw52Hidden || []).forEach(function(el){
    el.style.setProperty('visibility', el.dataset.kw52Visibility, el.dataset.kw52Priority);
    delete el.dataset.kw52Visibility; delete el.dataset.kw52Priority;
  });
  delete window.__kw52Hidden;
  return true;
})())JS";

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

// Gathers the bands into one picture.
class WholePictureSink final : public PictureSink {
public:
    bool begin(int width, int height, uint32_t background) override {
        try {
            picture = std::make_shared<Picture>(width, height, background);
        } catch (const std::bad_alloc&) {
            return false;
        } catch (const std::length_error&) {
            return false;
        }
        return true;
    }
    bool put(PictureBand band) override {
        const int rows = std::min(band.rows, picture->height() - row_);
        if (rows > 0) picture->copyRows(row_, band.data, band.stride, band.width, rows);
        row_ += band.rows;
        return true;
    }
    std::shared_ptr<Picture> picture;

private:
    int row_ = 0;
};

// Turns snapshot rows into the picture's bands, in order: the page's rows,
// the drawn scroll bar beside them, and padding below.
class BandWriter {
public:
    BandWriter(PictureSink& sink, int width, int height, int stripX, uint32_t background, bool strip,
               const CaptureHooks& hooks)
        : sink_(sink), width_(width), height_(height), stripX_(stripX), background_(background), strip_(strip),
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
    // Pads the picture to its full height.
    bool finish() {
        while (row_ < height_) {
            auto band = std::make_shared<Picture>(width_, std::min(kBandRows, height_ - row_), background_);
            if (strip_) PaintScrollbarStrip(*band, stripX_, width_ - stripX_, row_, height_);
            if (!send(PictureBand::Of(std::move(band)))) return false;
        }
        return true;
    }
    bool stopped() const { return stopped_; }
    bool cancelled() const { return hooks_.cancelled && hooks_.cancelled(); }

private:
    bool send(PictureBand band) {
        row_ += band.rows;
        if (!sink_.put(std::move(band))) {
            stopped_ = true;
            return false;
        }
        if (hooks_.progress) hooks_.progress(row_, height_);
        return true;
    }

    PictureSink& sink_;
    const int width_, height_, stripX_;
    const uint32_t background_;
    const bool strip_;
    const CaptureHooks& hooks_;
    int row_ = 0;
    bool stopped_ = false;
};

// Whole document in one snapshot; false when the engine cannot do it or
// the sink stops it (the writer tells which).
bool CaptureInOnePiece(WebBrowser& browser, BandWriter& writer, int pageRows) {
    auto surface = browser.Snapshot(WebBrowser::SnapshotRegion::FullDocument);
    if (!surface || writer.cancelled()) return false;
    return writer.put(surface, 0, std::min(pageRows, surface->get_height()));
}

// One view height of the page: the scroll position the page reached and
// the visible part, as the engine answers them.
struct Tile {
    int y = 0;
    bool scrolled = false, snapped = false;
    std::optional<std::string> reached;
    Cairo::RefPtr<Cairo::ImageSurface> surface;
};

std::shared_ptr<Tile> RequestTile(WebBrowser& browser, int y) {
    auto tile = std::make_shared<Tile>();
    tile->y = y;
    browser.EvaluateScriptAsync(
        "window.scrollTo({left: 0, top: " + std::to_string(y) + ", behavior: 'instant'}); Math.round(window.scrollY)",
        [tile](std::optional<std::string> json) {
            tile->reached = std::move(json);
            tile->scrolled = true;
        });
    browser.SnapshotAsync(WebBrowser::SnapshotRegion::Visible,
                          [tile](Cairo::RefPtr<Cairo::ImageSurface> surface, std::string) {
                              tile->surface = std::move(surface);
                              tile->snapped = true;
                          });
    return tile;
}

// False after the time limit, or once the capture is cancelled.
bool AwaitTile(const Tile& tile, const BandWriter& writer) {
    return TurnMainLoopUntil([&] { return (tile.scrolled && tile.snapped) || writer.cancelled(); }, kTileTimeoutMs) &&
           !writer.cancelled();
}

// Scrolls the view down the page one view height at a time and joins the
// visible parts. The view keeps its size, so the page keeps its layout.
// The engine carries out scrolls and snapshots in order, so the next tiles
// are asked for before this one is joined. Scrolling is in CSS pixels, the
// surfaces are in device pixels.
bool CaptureInTiles(WebBrowser& browser, BandWriter& writer, int pageHeight, int scale) {
    const auto saved = browser.EvaluateScript("[window.scrollX, window.scrollY].join(',')");
    std::deque<std::shared_ptr<Tile>> ahead;
    const auto drain = [&] {
        for (const auto& tile : ahead) AwaitTile(*tile, writer);
        ahead.clear();
    };
    bool hidden = false, ok = true;
    int step = 0;  // the view's height, once the first tile tells it
    int next = 0;  // where the next tile asked for starts
    for (int y = 0; y < pageHeight;) {
        if (ahead.empty()) next = y;
        while (ahead.size() < (step > 0 ? kTilesAhead : 1) && next < pageHeight) {
            ahead.push_back(RequestTile(browser, next));
            next += std::max(step, 1);
        }
        const std::shared_ptr<Tile> tile = ahead.front();
        ahead.pop_front();
        if (!AwaitTile(*tile, writer) || !tile->reached || !tile->surface) {
            ok = false;
            break;
        }
        if (tile->y != y) continue;  // asked for on a guess that did not hold
        const int offset = y - std::atoi(tile->reached->c_str());
        const int surfaceRows = tile->surface->get_height() / scale;
        if (offset < 0) {
            ok = false;
            break;
        }
        if (offset >= surfaceRows) break;  // past the document's end: the rest stays padding
        const int rows = std::min(surfaceRows - offset, pageHeight - y);
        if (!writer.put(tile->surface, offset * scale, rows * scale)) {
            ok = false;
            break;
        }
        y += rows;
        if (!hidden) {
            browser.EvaluateScript(kHideFloatingScript);
            hidden = true;
        }
        if (step == 0) {
            step = surfaceRows;
        } else if (rows != step) {
            drain();  // the page did not scroll as planned: ask again from here
        }
    }
    // A cancelled capture leaves the page alone: its window is going away.
    if (writer.cancelled()) return false;
    drain();
    if (hidden) browser.EvaluateScript(kRestoreFloatingScript);
    if (saved) {
        std::string xy = *saved;
        xy.erase(std::remove(xy.begin(), xy.end(), '"'), xy.end());
        browser.EvaluateScript("window.scrollTo({left: " + xy.substr(0, xy.find(',')) + ", top: " +
                               xy.substr(xy.find(',') + 1) + ", behavior: 'instant'}); true");
    }
    return ok;
}

}  // namespace

CaptureResult CaptureDocument(WebBrowser& browser, const CaptureOptions& options) {
    return CaptureDocument(browser, options, CaptureHooks{});
}

CaptureResult CaptureDocument(WebBrowser& browser, const CaptureOptions& options, const CaptureHooks& hooks) {
    WholePictureSink sink;
    CaptureResult result = CaptureDocument(browser, options, hooks, sink);
    if (result.status == CaptureResult::Status::Ok) result.picture = std::move(sink.picture);
    return result;
}

CaptureResult CaptureDocument(WebBrowser& browser, const CaptureOptions& options, const CaptureHooks& hooks,
                              PictureSink& sink) {
    CaptureResult result;
    BusyGuard guard(&browser);
    if (!guard.owned()) {
        result.status = CaptureResult::Status::Busy;
        return result;
    }
    const auto cancelled = [&] {
        if (!hooks.cancelled || !hooks.cancelled()) return false;
        result.status = CaptureResult::Status::Cancelled;
        result.error.clear();
        return true;
    };
    if (cancelled()) return result;
    const auto answer = browser.EvaluateScript(kMetricsScript);
    if (cancelled()) return result;
    const auto metrics = answer ? ParsePageMetrics(*answer) : std::nullopt;
    if (!metrics) {
        result.error = kUnreadable;
        return result;
    }
    const PictureSize size = PlanPicture(metrics->viewWidth, DocumentHeight(*metrics), options);
    if (size.width <= 0 || size.height <= 0) {
        result.error = kUnreadable;
        return result;
    }
    const int scale = browser.ScaleFactor();
    if (static_cast<long long>(size.height) * scale > 2147483647LL) {
        result.error = kTooLong;
        return result;
    }
    if (hooks.checkSize) {
        if (std::string refusal = hooks.checkSize(size.width * scale, size.height * scale); !refusal.empty()) {
            result.error = std::move(refusal);
            return result;
        }
    }
    if (!sink.begin(size.width * scale, size.height * scale, metrics->background)) {
        result.error = kTooLong;
        return result;
    }
    BandWriter writer(sink, size.width * scale, size.height * scale, size.pageWidth * scale, metrics->background,
                      options.keepScrollbar, hooks);
    bool captured = static_cast<long long>(size.pageHeight) * scale <= kSnapshotHeightLimit &&
                    CaptureInOnePiece(browser, writer, size.pageHeight * scale);
    if (cancelled()) return result;
    if (!captured && !writer.stopped()) captured = CaptureInTiles(browser, writer, size.pageHeight, scale);
    if (cancelled()) return result;
    if (captured) captured = writer.finish();
    if (!captured) {
        if (!writer.stopped()) result.error = kNoSnapshot;
        return result;
    }
    result.status = CaptureResult::Status::Ok;
    return result;
}

}  // namespace kw52
