/*
 * Builds the hostile test pages as HTML strings and registers the /hostile routes that serve them.
 * Every page goes through Page, which wraps a body and extra CSS in one shared document with a
 * white background and no margins. Most bodies are Block or Bands divs of known colours followed
 * by an inline script that changes the page after it loads. Each route handler reads its query
 * through Count and Colour, which fall back to a default when a value is missing or does not
 * parse, and hands the result to one page builder. ServiceWorkerPage and ServiceWorkerScript work
 * as a pair: the page registers /hostile/worker.js, and that route sends the header that lets the
 * worker cover the whole site.
 */
#include "pages_hostile.h"

#include <httplib.h>

#include <algorithm>

#include "pages.h"
#include "pages_capture.h"

namespace kw52::test {

namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";

// The page's `style` is appended after the shared rules, so one of its rules with equal
// specificity wins; NavigatingPage's html,body background overrides the white one this way.
std::string Page(std::string_view title, std::string_view style, std::string_view body) {
    std::string s = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>";
    s += title;
    s += "</title><style>html,body{background:#ffffff}body{margin:0}div{margin:0;padding:0;border:0}";
    s += style;
    s += "</style></head><body>";
    s += body;
    s += "</body></html>\n";
    return s;
}

// Any `attributes`, such as an id or class, are written before the inline style; the empty default
// leaves an extra space, which HTML ignores.
std::string Block(int height, uint32_t colour, std::string_view attributes = "") {
    std::string s = "<div ";
    s += attributes;
    s += " style=\"height:" + std::to_string(height) + "px;background:" + CssColour(colour) + "\"></div>";
    return s;
}

// Bands of kCaptureBandHeight px (the last one what is left of `height`).
std::string Bands(int height, std::string_view attributes = "") {
    // For height 2500 this gives blocks of 1000, 1000 and 500 px in CaptureBandColour(0), (1000)
    // and (2000); a height of zero or less gives no blocks at all.
    std::string s;
    for (int top = 0; top < height; top += kCaptureBandHeight)
        s += Block(std::min(kCaptureBandHeight, height - top), CaptureBandColour(top), attributes);
    return s;
}

// A missing parameter, or one ParseCount rejects against `max`, yields `fallback`.
long long Count(const httplib::Request& req, const char* name, long long fallback, long long max) {
    if (!req.has_param(name)) return fallback;
    return ParseCount(req.get_param_value(name), max).value_or(fallback);
}

uint32_t Colour(const httplib::Request& req, const char* name, uint32_t fallback) {
    // A missing parameter is parsed as an empty string; if nothing parses the result is
    // `fallback`, and only the first colour parsed is used.
    const auto colours = ParseColours(req.has_param(name) ? req.get_param_value(name) : "");
    return colours.empty() ? fallback : colours[0];
}

}  // namespace

std::string NavigatingPage(int height, uint32_t colour, uint32_t to, long long ms, long long hops) {
    std::string script;
    // With hops of zero there is no script, so the chain stops on this page.
    if (hops > 0) {
        // `c` and `to` swap for the next hop, so the colours alternate. For c=ff0000, to=0000ff,
        // hops=2, a red page leads to a blue page with hops=1, which leads to a red page with
        // hops=0 that stays put. substr(1) drops CssColour's first character so the query carries
        // RRGGBB.
        const std::string next = "/hostile/navigate?h=" + std::to_string(height) + "&c=" + CssColour(to).substr(1) +
                                 "&to=" + CssColour(colour).substr(1) + "&ms=" + std::to_string(ms) +
                                 "&hops=" + std::to_string(hops - 1);
        script = "<script>window.addEventListener('load', function(){ setTimeout(function(){ location.href = '" + next +
                 "'; }, " + std::to_string(ms) + "); });</script>";
    }
    return Page("跳走的网页", "html,body{background:" + CssColour(colour) + "}", Block(height, colour) + script);
}

std::string ClippedBodyPage(int height) {
    // A height of 100% on both html and body ties the body to the view, so bands below the first
    // view are clipped and cannot be scrolled to.
    return Page("隐藏溢出", "html,body{height:100%}body{overflow:hidden}", Bands(height));
}

std::string RevealedOnScrollPage(int height, long long laterMs) {
    // This observing step runs either at once or, when laterMs > 0, that many ms after load; the
    // observer itself always exists from the start.
    const std::string observe = "document.querySelectorAll('.hidden').forEach(function(el){ seen.observe(el); });";
    // Each band starts with opacity 0 through the hidden class. Once it intersects, the class is
    // removed and the band is unobserved, so it never hides again.
    return Page("滚动显现", ".hidden{opacity:0}",
                Bands(height, "class=\"hidden\"") +
                    "<script>var seen = new IntersectionObserver(function(entries){ entries.forEach(function(e){"
                    " if (e.isIntersecting) { e.target.classList.remove('hidden'); seen.unobserve(e.target); }"
                    " }); });" +
                    (laterMs > 0 ? "window.addEventListener('load', function(){ setTimeout(function(){ " + observe +
                                       " }, " + std::to_string(laterMs) + "); });"
                                 : observe) +
                    "</script>");
}

std::string LateImagesPage(int count, const std::string& by, long long ms) {
    // Images carry only data-src, so none of them loads until show() copies it into src. The `&i=`
    // index gives every image a distinct address.
    const std::string src = "/swatch?c=" + CssColour(kLateImageColor).substr(1);
    std::string body;
    for (int i = 0; i < count; ++i)
        body += "<div style=\"height:" + std::to_string(kLateBlockHeight) + "px\"><img alt=\"\" data-src=\"" + src +
                "&i=" + std::to_string(i) +
                "\" style=\"display:block;width:100%;height:" + std::to_string(kLateImageHeight) + "px\"></div>";
    const std::string wait = std::to_string(ms);
    // check() shows every image whose box overlaps the view vertically; show() sets src at most
    // once.
    body +=
        "<script>var images = Array.prototype.slice.call(document.querySelectorAll('img[data-src]'));"
        "function show(img){ if (!img.src) img.src = img.dataset.src; }"
        "function check(){ images.forEach(function(img){ var r = img.getBoundingClientRect();"
        " if (r.bottom > 0 && r.top < window.innerHeight) show(img); }); }";
    // The first scroll starts a 250 ms timer and later scrolls are ignored until it fires. The
    // check() at the end covers the images already in view at load.
    if (by == "throttled") {
        body +=
            "var timer = null;"
            "window.addEventListener('scroll', function(){ if (timer) return;"
            " timer = setTimeout(function(){ timer = null; check(); }, 250); });"
            "check();";
    } else if (by == "leading") {
        // A scroll less than `ms` after the last handled one is dropped with no timer, so the
        // position where scrolling stops may never be checked.
        body +=
            "var last = 0;"
            "window.addEventListener('scroll', function(){ var now = Date.now();"
            " if (now - last < " +
            wait +
            ") return; last = now; check(); });"
            "check();";
    } else if (by == "dwell") {
        // Entering the view starts a timer of `ms` for that image and leaving cancels it, so an
        // image shows only after staying in view that long.
        body +=
            "var timers = new Map();"
            "var seen = new IntersectionObserver(function(entries){ entries.forEach(function(e){"
            " if (e.isIntersecting) timers.set(e.target, setTimeout(function(){ show(e.target); }, " +
            wait +
            "));"
            " else { clearTimeout(timers.get(e.target)); timers.delete(e.target); } }); });"
            "images.forEach(function(img){ seen.observe(img); });";
    } else if (by == "settled") {
        // Each scroll restarts the timer, so check() runs only after scrolling has been quiet for
        // `ms`.
        body +=
            "var timer = null;"
            "window.addEventListener('scroll', function(){ clearTimeout(timer); timer = setTimeout(check, " +
            wait +
            "); });"
            "check();";
    } else {
        // A missing or unknown `by` lands here, and `ms` is ignored: each image is unobserved on
        // first sight and shown 400 ms later.
        body +=
            "var seen = new IntersectionObserver(function(entries){ entries.forEach(function(e){"
            " if (!e.isIntersecting) return; seen.unobserve(e.target);"
            " setTimeout(function(){ show(e.target); }, 400); }); });"
            "images.forEach(function(img){ seen.observe(img); });";
    }
    body += "</script>";
    return Page("迟缓加载", "", body);
}

std::string LateContentPage(long long ms) {
    return Page("迟来的内容", "",
                Block(kLateFirstHeight, kLateFirstColor) +
                    "<script>window.addEventListener('load', function(){ setTimeout(function(){"
                    " var d = document.createElement('div'); d.style.height = '" +
                    std::to_string(kLateAddedHeight) + "px'; d.style.background = '" + CssColour(kLateAddedColor) +
                    "'; document.body.appendChild(d); }, " + std::to_string(ms) + "); });</script>");
}

std::string TypesettingPage(const std::string& by) {
    // Script text that appends one kTypesetStepHeight-px band in kLateAddedColor; step() runs it
    // once per call.
    const std::string band = "var d = document.createElement('div'); d.style.height = '" +
                             std::to_string(kTypesetStepHeight) + "px'; d.style.background = '" +
                             CssColour(kLateAddedColor) + "'; document.body.appendChild(d);";
    std::string start;
    // A frame loop calls step() when at least 30 ms have passed since the last step, and keeps
    // asking for frames while steps remain.
    if (by == "frames") {
        start =
            "var last = performance.now(); function frame(){ if (performance.now() - last >= 30) {"
            " last = performance.now(); step(); } if (steps > 0) requestAnimationFrame(frame); }"
            " requestAnimationFrame(frame);";
    } else if (by == "messages") {
        // The page posts to its own MessageChannel in a loop, stepping on the same 30 ms check
        // until no steps are left.
        start =
            "var c = new MessageChannel(), last = performance.now(); c.port1.onmessage = function(){"
            " if (performance.now() - last >= 30) { last = performance.now(); step(); }"
            " if (steps > 0) c.port2.postMessage(0); }; c.port2.postMessage(0);";
    } else if (by == "worker") {
        // The blob worker busy-waits 30 ms before each of its kTypesetSteps messages, and each
        // message calls step().
        start = "var w = new Worker(URL.createObjectURL(new Blob(['for (var n = " + std::to_string(kTypesetSteps) +
                "; n > 0; n--) { var t = Date.now(); while (Date.now() - t < 30); postMessage(n); }'])));"
                " w.onmessage = step;";
    } else {
        start = "setTimeout(step, 100);";
    }
    // Only the default timer mode chains its own next step; the other modes drive step() from
    // their loops, and step() returns once steps reaches zero.
    const std::string next = by.empty() ? " if (steps > 0) setTimeout(step, 100);" : "";
    return Page("排版中", "",
                Block(kLateFirstHeight, kLateFirstColor) + "<script>var steps = " + std::to_string(kTypesetSteps) +
                    "; function step(){ if (steps <= 0) return; " + band + " --steps;" + next +
                    " }"
                    "window.addEventListener('load', function(){ " +
                    start + " });</script>");
}

std::string SkippedSectionsPage(int count) {
    std::string body;
    for (int i = 0; i < count; ++i)
        body += "<section>" + Block(kCaptureBandHeight, CaptureBandColour(i * kCaptureBandHeight)) + "</section>";
    // Each section gets colour CaptureBandColour(i * kCaptureBandHeight), matching Bands. Through
    // the auto keyword, a section that has been laid out keeps its real height; one never laid out
    // counts as kSectionGuessHeight px.
    return Page("按需排版",
                "section{content-visibility:auto;contain-intrinsic-size:1px auto " +
                    std::to_string(kSectionGuessHeight) + "px}",
                body);
}

std::string SnappingPage(int height) {
    // Mandatory snapping on the root moves any scroll onto the top of a band div.
    return Page("吸附滚动", "html{scroll-snap-type:y mandatory}div{scroll-snap-align:start}", Bands(height));
}

std::string PopupStormPage() {
    // The button sits absolutely at the top left. The load handler calls storm(10) at once and
    // then every 100 ms, and a window.open that returns null is counted in tries but not in
    // opened.
    const std::string side = std::to_string(kStormButton) + "px";
    return Page(
        "弹窗风暴", "#storm{position:absolute;left:0;top:0;width:" + side + ";height:" + side + ";margin:0}",
        "<button id=\"storm\" onclick=\"storm(" + std::to_string(kStormWindows) +
            ")\">打开窗口</button>"
            "<script>var tries = 0, opened = 0;"
            "function storm(n){ for (var i = 0; i < n; i++) { tries++; if (window.open('/about.php')) opened++; } }"
            "window.addEventListener('load', function(){ storm(10); setInterval(function(){ storm(10); }, 100); "
            "});</script>");
}

std::string PinnedHeaderPage(int height) {
    // With top:-1px, the sticky header loses its top pixel as soon as the page scrolls, so an
    // intersection ratio below 1 means pinned. clearTimeout keeps only the last change, which
    // applies 50 ms later.
    return Page("置顶页眉",
                "#top{position:sticky;top:-1px;height:" + std::to_string(kPinnedTallHeight) + "px;background:" +
                    CssColour(kPinnedTallColor) + "}#top.is-pinned{height:" + std::to_string(kPinnedSlimHeight) +
                    "px;background:" + CssColour(kPinnedSlimColor) + "}",
                "<div id=\"top\"></div>" + Bands(height) +
                    "<script>var header = document.getElementById('top'), timer = null;"
                    "new IntersectionObserver(function(entries){ var pinned = entries[0].intersectionRatio < 1;"
                    " clearTimeout(timer);"
                    " timer = setTimeout(function(){ header.classList.toggle('is-pinned', pinned); }, 50); },"
                    " {threshold: 1}).observe(header);</script>");
}

std::string SlowFontPage(long long ms) {
    // The text line is fixed at 40 px and the block makes up the rest, so the page is
    // kSlowFontPageHeight px tall whatever the font does.
    return Page("字体迟到",
                "@font-face{font-family:Slow;src:url(/latefont.woff?ms=" + std::to_string(ms) +
                    ")}p{font-family:Slow,serif;margin:0;height:40px}",
                "<p>Slow font</p>" + Block(kSlowFontPageHeight - 40, kSlowFontColor));
}

std::string EndlessPage() {
    // Builds a JS array of CssColour strings for the page's colour(), which picks
    // palette[floor(top / kCaptureBandHeight) % length] for the band at `top`, matching the bands
    // drawn server side.
    std::string palette;
    for (const uint32_t colour : DefaultBandPalette())
        palette += (palette.empty() ? "'" : ",'") + CssColour(colour) + "'";
    // The feed starts with kEndlessStep px of bands. grow() runs on every scroll event, appends
    // kEndlessStep px of bands continuing from `length`, and advances `length` by that amount.
    return Page("无尽页面", "",
                "<div id=\"feed\">" + Bands(kEndlessStep) + "</div>" +
                    "<script>var feed = document.getElementById('feed'), length = " + std::to_string(kEndlessStep) +
                    ";"
                    "var palette = [" +
                    palette +
                    "];"
                    "function colour(top){ return palette[Math.floor(top / " +
                    std::to_string(kCaptureBandHeight) +
                    ") % palette.length]; }"
                    "function grow(){ var html = '';"
                    " for (var top = length; top < length + " +
                    std::to_string(kEndlessStep) + "; top += " + std::to_string(kCaptureBandHeight) +
                    ")"
                    "  html += '<div style=\"height:" +
                    std::to_string(kCaptureBandHeight) +
                    "px;background:' + colour(top) + '\"></div>';"
                    " feed.insertAdjacentHTML('beforeend', html); length += " +
                    std::to_string(kEndlessStep) +
                    "; }"
                    "window.addEventListener('scroll', grow);"
                    "</script>");
}

std::string ServiceWorkerPage() {
    // navigator.serviceWorker.ready resolves once a worker is active, and only then does
    // data-ready="1" appear on the band.
    return Page("服务工作线程", "",
                Block(kWorkerPageHeight, kWorkerColor, "id=\"registering\"") +
                    "<script>navigator.serviceWorker.register('/hostile/worker.js', {scope: '/'})"
                    ".then(function(){ return navigator.serviceWorker.ready; })"
                    ".then(function(){ document.getElementById('registering').dataset.ready = '1'; });"
                    "</script>");
}

std::string ServiceWorkerScript() {
    const std::string page = Page("服务工作线程的回答", "", Block(kWorkerPageHeight, kWorkerColor));
    // Turns the page into a single-quoted JS string: backslashes and quotes get a backslash, and
    // newlines become \n, so the page's closing newline cannot break the literal.
    std::string literal = "'";
    for (const char c : page) {
        if (c == '\\' || c == '\'') literal += '\\';
        if (c == '\n') {
            literal += "\\n";
            continue;
        }
        literal += c;
    }
    literal += "'";
    // skipWaiting and clients.claim let the worker take control of open pages without a reload;
    // every fetch is then answered with the same one-band page.
    return "self.addEventListener('install', function(e){ self.skipWaiting(); });"
           "self.addEventListener('activate', function(e){ e.waitUntil(self.clients.claim()); });"
           "self.addEventListener('fetch', function(e){ e.respondWith(new Response(" +
           literal + ", {headers: {'Content-Type': 'text/html; charset=utf-8'}})); });";
}

void AddHostilePages(httplib::Server& server) {
    server.Get("/hostile/pinned", [](const httplib::Request& req, httplib::Response& res) {
        // Heights default to 6000 and are bounded by kMaxDocumentHeight, the `max` given to
        // ParseCount.
        res.set_content(PinnedHeaderPage(static_cast<int>(Count(req, "h", 6000, kMaxDocumentHeight))), kHtml);
    });
    server.Get("/hostile/slowfont", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(SlowFontPage(Count(req, "ms", 60000, 60000)), kHtml);
    });
    server.Get("/hostile/endless",
               [](const httplib::Request&, httplib::Response& res) { res.set_content(EndlessPage(), kHtml); });
    server.Get("/hostile/worker",
               [](const httplib::Request&, httplib::Response& res) { res.set_content(ServiceWorkerPage(), kHtml); });
    server.Get("/hostile/worker.js", [](const httplib::Request&, httplib::Response& res) {
        // This header lets the script at /hostile/worker.js register with scope '/', which lies
        // above its own path.
        res.set_header("Service-Worker-Allowed", "/");
        res.set_content(ServiceWorkerScript(), "text/javascript");
    });
    server.Get("/hostile/navigate", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(
            NavigatingPage(static_cast<int>(Count(req, "h", 3000, kMaxDocumentHeight)), Colour(req, "c", 0xff0000),
                           Colour(req, "to", 0x0000ff), Count(req, "ms", 300, 60000), Count(req, "hops", 1, 1000)),
            kHtml);
    });
    server.Get("/hostile/clipped", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(ClippedBodyPage(static_cast<int>(Count(req, "h", 6000, kMaxDocumentHeight))), kHtml);
    });
    server.Get("/hostile/reveal", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(RevealedOnScrollPage(static_cast<int>(Count(req, "h", 6000, kMaxDocumentHeight)),
                                             Count(req, "later", 0, 60000)),
                        kHtml);
    });
    // `by` points at a string literal, so copying it into each lambda keeps it valid. These routes
    // pass ms=0, which neither the throttled mode nor the observed mode uses.
    for (const char* by : {"throttled", "observed"})
        server.Get(std::string("/hostile/") + by, [by](const httplib::Request& req, httplib::Response& res) {
            res.set_content(LateImagesPage(static_cast<int>(Count(req, "n", 20, 200)), by, 0), kHtml);
        });
    server.Get("/hostile/loader", [](const httplib::Request& req, httplib::Response& res) {
        // A missing `by` comes back empty and falls through to LateImagesPage's observer branch.
        res.set_content(LateImagesPage(static_cast<int>(Count(req, "n", 20, 200)), req.get_param_value("by"),
                                       Count(req, "ms", 250, 5000)),
                        kHtml);
    });
    server.Get("/hostile/late", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(LateContentPage(Count(req, "ms", 1500, 60000)), kHtml);
    });
    server.Get("/hostile/sections", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(SkippedSectionsPage(static_cast<int>(Count(req, "n", 40, 1000))), kHtml);
    });
    server.Get("/hostile/snap", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(SnappingPage(static_cast<int>(Count(req, "h", 40000, kMaxDocumentHeight))), kHtml);
    });
    server.Get("/hostile/popups",
               [](const httplib::Request&, httplib::Response& res) { res.set_content(PopupStormPage(), kHtml); });
    server.Get("/hostile/typeset", [](const httplib::Request& req, httplib::Response& res) {
        // A missing `by` gives the 100 ms timer chain.
        res.set_content(TypesettingPage(req.get_param_value("by")), kHtml);
    });
}

}  // namespace kw52::test
