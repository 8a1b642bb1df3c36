#include "capture/page_capture.h"

#include <algorithm>
#include <new>
#include <set>

#include "capture/scrollbar_strip.h"
#include "platform/web_browser.h"

namespace kw52 {

namespace {

const char* const kTooLong = "网页过长，内存不足，无法截图";
const char* const kUnreadable = "无法读取网页的尺寸";
const char* const kNoSnapshot = "网页引擎未能生成截图";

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

// Copies the surface's rows [fromRow, fromRow + rows) to picture rows starting at toRow.
void CopySurfaceRows(Picture& picture, const Cairo::RefPtr<Cairo::ImageSurface>& surface, int fromRow, int toRow,
                     int rows) {
    surface->flush();
    const unsigned char* data = surface->get_data();
    const std::size_t stride = surface->get_stride();
    picture.copyRows(toRow, data + fromRow * stride, stride, surface->get_width(), rows);
}

// Whole document in one snapshot; false when the engine cannot do it.
bool CaptureInOnePiece(WebBrowser& browser, Picture& picture, int pageHeight, int scale, const CaptureHooks& hooks) {
    auto surface = browser.Snapshot(WebBrowser::SnapshotRegion::FullDocument);
    if (!surface) return false;
    CopySurfaceRows(picture, surface, 0, 0, std::min(pageHeight * scale, surface->get_height()));
    if (hooks.progress) hooks.progress(pageHeight * scale, pageHeight * scale);
    return true;
}

// Scrolls the view down the page one view height at a time and joins the
// visible parts. The view keeps its size, so the page keeps its layout.
// Scrolling is in CSS pixels, the surfaces are in device pixels.
bool CaptureInTiles(WebBrowser& browser, Picture& picture, int pageHeight, int scale, const CaptureHooks& hooks) {
    const auto saved = browser.EvaluateScript("[window.scrollX, window.scrollY].join(',')");
    bool hidden = false, ok = true;
    for (int y = 0; y < pageHeight;) {
        const auto reached = browser.EvaluateScript(
            "window.scrollTo({left: 0, top: " + std::to_string(y) +
            ", behavior: 'instant'}); Math.round(window.scrollY)");
        auto surface = browser.Snapshot(WebBrowser::SnapshotRegion::Visible);
        if (!reached || !surface) {
            ok = false;
            break;
        }
        const int offset = y - std::atoi(reached->c_str());
        const int surfaceRows = surface->get_height() / scale;
        if (offset < 0) {
            ok = false;
            break;
        }
        if (offset >= surfaceRows) break;  // past the document's end: the rest stays padding
        const int rows = std::min(surfaceRows - offset, pageHeight - y);
        CopySurfaceRows(picture, surface, offset * scale, y * scale, rows * scale);
        y += rows;
        if (hooks.progress) hooks.progress(y * scale, pageHeight * scale);
        if (!hidden) {
            browser.EvaluateScript(kHideFloatingScript);
            hidden = true;
        }
    }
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
    CaptureResult result;
    BusyGuard guard(&browser);
    if (!guard.owned()) {
        result.status = CaptureResult::Status::Busy;
        return result;
    }
    const auto answer = browser.EvaluateScript(kMetricsScript);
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
    try {
        result.picture = std::make_shared<Picture>(size.width * scale, size.height * scale, metrics->background);
    } catch (const std::bad_alloc&) {
        result.error = kTooLong;
        return result;
    } catch (const std::length_error&) {
        result.error = kTooLong;
        return result;
    }
    Picture& picture = *result.picture;
    const bool captured = (static_cast<long long>(size.pageHeight) * scale <= kSnapshotHeightLimit &&
                           CaptureInOnePiece(browser, picture, size.pageHeight, scale, hooks)) ||
                          CaptureInTiles(browser, picture, size.pageHeight, scale, hooks);
    if (!captured) {
        result.picture.reset();
        result.error = kNoSnapshot;
        return result;
    }
    if (options.keepScrollbar)
        PaintScrollbarStrip(picture, size.pageWidth * scale, (size.width - size.pageWidth) * scale);
    result.status = CaptureResult::Status::Ok;
    return result;
}

}  // namespace kw52
