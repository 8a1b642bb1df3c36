// Captures the whole document shown in a browser: one picture from the top
// of the page to the bottom of its scroll length, as laid out at the view's
// own size. Picture pixel (x, y) is document pixel (x, y).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "capture/capture_geometry.h"
#include "capture/picture_rows.h"
#include "platform/picture.h"
#include "platform/result.h"

namespace kw52 {

class WebBrowser;

// A capture that succeeded.
struct CapturedPage {
    std::shared_ptr<Picture> picture;  // unless the rows went to a sink
    // The address of the page captured when the page went on to another
    // document during the capture (the picture is wholly of that one);
    // empty when it stayed.
    std::string address;
    // The page's length (CSS px) when the picture stops short of it at
    // CaptureOptions::maxHeight; 0 when the picture holds it all.
    int cutFrom = 0;
};
// A failed capture's error is PageFailed with a sentence for the user (the
// kind and sentence of CaptureHooks::checkSize's refusal, for that one;
// empty when a sink stopped the capture: the sink knows why), Cancelled, or
// Busy. Cancelled and Busy carry no sentence.
using CaptureResult = Result<CapturedPage>;

// Runs on the user-interface thread, turning the main loop while the engine
// works. A capture asked for while another one of the same browser runs is
// refused with Busy and leaves the running one alone.
CaptureResult CaptureDocument(WebBrowser& browser, const CaptureOptions& options);

// Optional calls made by a capture while it runs.
struct CaptureHooks {
    // Told the picture's size (device pixels) once the page is measured and
    // before anything is painted; an error refuses the capture with that
    // error.
    std::function<Status(int width, int height)> checkSize;
    // Told how many of the picture's rows are done, after each piece.
    std::function<void(int rowsDone, int rows)> progress;
    // Told, about five times a second while the page is readied before any
    // row is drawn (its waits for fonts, images, a still page, the scroll
    // through it), how long that has taken so far (ms).
    std::function<void(int elapsedMs)> setupProgress;
    // Asked between the pieces and while waiting for the engine: true stops
    // the capture at once (error Cancelled; the sink gets no more rows and
    // the page is left as it is). The window that owns the browser answers
    // true once it is closing.
    std::function<bool()> cancelled;
};
CaptureResult CaptureDocument(WebBrowser& browser, const CaptureOptions& options, const CaptureHooks& hooks);

// The share of a capture done, in percent, as the windows show it: the
// readying counts for the first kSetupPercent (closer to it the longer it
// takes, never reaching it), the rows for the rest.
inline constexpr int kSetupPercent = 30;
int SetupPercent(int elapsedMs);
int RowsPercent(long long rowsDone, long long rows);

// Where a capture puts the picture's rows, when not into a picture of its own.
class PictureSink {
public:
    virtual ~PictureSink() = default;
    // The picture's size (device pixels) and padding colour, once measured;
    // false when the picture cannot be held (the capture fails as too long).
    virtual bool begin(int width, int height, uint32_t background) = 0;
    // The picture's next rows, top to bottom, as wide as the picture; false
    // stops the capture (with an empty error: the sink knows why).
    virtual bool put(PictureBand band) = 0;
    // Drops what was put so far and begins again, for a page that changed
    // while it was captured; false when the sink cannot (the capture fails).
    virtual bool restart(int width, int height, uint32_t background) {
        (void)width, (void)height, (void)background;
        return false;
    }
};
// Gathers a capture's bands into one picture.
class WholePictureSink : public PictureSink {
public:
    bool begin(int width, int height, uint32_t background) override;
    bool put(PictureBand band) override;
    bool restart(int width, int height, uint32_t background) override;
    // The rows put so far (past the picture's last row too).
    int rowsPut() const { return row_; }

    std::shared_ptr<Picture> picture;

private:
    int row_ = 0;
};

// Captures into `sink`; the result's picture stays empty. The rows go out
// while the engine is still painting the rest of the page.
CaptureResult CaptureDocument(WebBrowser& browser, const CaptureOptions& options, const CaptureHooks& hooks,
                              PictureSink& sink);

// The picture's pixels are device pixels: on a view with a scale factor of
// 2, the picture is twice the page's CSS size in each direction.

}  // namespace kw52
