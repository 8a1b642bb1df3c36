/*
 * Builds the capture-test pages, most of them stacks of bands whose colour at any row is given by
 * CaptureBandColour, so a capture can be checked row by row. Each variant adds one complication
 * around those bands: no doctype, or a body or main element that scrolls instead of the document.
 * Others add scripts that block or undo scrolling, content that keeps changing, lazy images
 * pointing at /swatch, a font that arrives late, or state left by an earlier step. LookPage
 * instead shows by colour which capture options took effect. kDoctype is prepended page by page,
 * so QuirksPage can leave it out.
 */
#include "pages_capture.h"

#include <cstdio>

#include <string>

#include "pages.h"

namespace kw52::test {

namespace {

constexpr const char* kDoctype = "<!DOCTYPE html>\n";

// Unlike the Head in pages.cpp, this one writes no doctype; each caller decides whether to prepend
// kDoctype.
std::string Head(std::string_view title, std::string_view style) {
    std::string s = "<html><head><meta charset=\"utf-8\"><title>";
    s += title;
    s += "</title><style>";
    s += style;
    s += "</style></head>";
    return s;
}

// Divs of kCaptureBandHeight px (the last one what is left of `height`),
// each in CaptureBandColour of its first row; `inner(i)` goes inside band i.
template <class Inner>
std::string BandDivs(int height, Inner inner) {
    std::string s;
    // Example: a height of 2.5 × kCaptureBandHeight gives three divs, the last one half a band
    // tall, and height 0 gives an empty string. Colouring each div by its top row matches what
    // CaptureBandColour reports for every row inside it, since those rows share one band index.
    for (int top = 0, i = 0; top < height; top += kCaptureBandHeight, ++i) {
        const int rows = std::min(kCaptureBandHeight, height - top);
        s += "<div class=\"band\" style=\"height:" + std::to_string(rows) +
             "px;background:" + CssColour(CaptureBandColour(top)) + "\">" + inner(i) + "</div>";
    }
    return s;
}

std::string BandDivs(int height) {
    return BandDivs(height, [](int) { return std::string(); });
}

// No margin, padding or border, so each band's rows sit exactly where CaptureBandColour expects
// them.
constexpr const char* kBandStyle = "html,body{background:#ffffff}body{margin:0}.band{margin:0;padding:0;border:0}";

}  // namespace

// The band index y / kCaptureBandHeight picks a palette entry modulo the palette size, so with the
// six default colours the pattern repeats every six bands.
uint32_t CaptureBandColour(int y) {
    const auto& palette = DefaultBandPalette();
    return palette[static_cast<std::size_t>(y / kCaptureBandHeight) % palette.size()];
}

std::string LookPage() {
    // Each region's colour reveals one option. #scripted stays kLookUnscriptedColor unless the
    // script below runs and sets kLookScriptedColor. A dark colour scheme turns the banner
    // kLookDarkBannerColor, reduced motion turns #view kLookStillViewColor, and #view's 100vh
    // height shows which viewport applied. %% prints a literal percent sign.
    char style[800];
    std::snprintf(style, sizeof style,
                  "body{margin:0;background:#fff}div{width:100%%}#banner{height:%dpx;background:#%06x}"
                  "#view{height:100vh;background:#%06x}#scripted{height:%dpx;background:#%06x}"
                  "#tail{height:%dpx;background:#%06x}#scroller{height:%dpx;overflow:auto}"
                  "#scrolled{height:%dpx;background:#%06x}"
                  "@media (prefers-color-scheme: dark){#banner{background:#%06x}}"
                  "@media (prefers-reduced-motion: reduce){#view{background:#%06x}}",
                  kLookBannerHeight, kLookBannerColor, kLookViewColor, kLookScriptedHeight, kLookUnscriptedColor,
                  kLookTailHeight, kLookTailColor, kLookScrollerHeight, kLookScrolledHeight, kLookScrolledColor,
                  kLookDarkBannerColor, kLookStillViewColor);
    char script[128];
    // The script follows #scripted in the body, so the element exists when the script runs.
    std::snprintf(script, sizeof script, "<script>document.getElementById('scripted').style.background='#%06x'</script>",
                  kLookScriptedColor);
    return kDoctype + Head("选项", style) +
           "<body><div id=banner></div><div id=view></div><div id=scripted></div><div id=tail></div>"
           "<div id=scroller><div id=scrolled></div></div>" + script +
           "</body></html>\n";
}

// Without kDoctype this page renders in quirks mode.
std::string QuirksPage(int height) {
    return Head("怪异模式", kBandStyle) + "<body>" + BandDivs(height) + "</body></html>\n";
}

// html is clipped to the viewport and body scrolls internally. The document therefore never grows
// past one screen, and the bands can be reached only by scrolling body.
std::string BodyScrollerPage(int height) {
    return kDoctype +
           Head("正文滚动",
                std::string(kBandStyle) + "html{height:100%;overflow:hidden}body{height:100%;overflow:auto}") +
           "<body>" + BandDivs(height) + "</body></html>\n";
}

// The sidebar and main are both position:fixed, so the document itself does not scroll. The bands
// scroll inside main, which starts kSidebarWidth px from the left.
std::string MainScrollerPage(int height) {
    const std::string style =
        std::string(kBandStyle) + "#side{position:fixed;left:0;top:0;bottom:0;width:" + std::to_string(kSidebarWidth) +
        "px;background:" + CssColour(kSidebarColor) + "}main{position:fixed;left:" + std::to_string(kSidebarWidth) +
        "px;top:0;right:0;bottom:0;overflow-y:auto}";
    return kDoctype + Head("侧栏与主区", style) + "<body><nav id=\"side\"></nav><main>" + BandDivs(height) +
           "</main></body></html>\n";
}

std::string FightingPage(int height, std::string_view mode) {
    std::string script;
    // In "replace" mode, the scroll methods become no-ops and scrollY and pageYOffset always read
    // 0. In any other mode, a scroll listener jumps straight back to the top whenever scrollY is
    // non-zero.
    if (mode == "replace") {
        script =
            "(function(){ function nothing(){}"
            " window.scrollTo = window.scroll = window.scrollBy = nothing;"
            " Element.prototype.scrollTo = Element.prototype.scroll = Element.prototype.scrollIntoView = nothing;"
            " Object.defineProperty(window, 'scrollY', {get: function(){ return 0; }});"
            " Object.defineProperty(window, 'pageYOffset', {get: function(){ return 0; }}); })();";
    } else {
        script =
            "(function(){ var back = window.scrollTo.bind(window);"
            " window.addEventListener('scroll', function(){ if (window.scrollY) back(0, 0); }); })();";
    }
    return kDoctype + Head("抗拒滚动", kBandStyle) + "<body>" + BandDivs(height) + "<script>" + script +
           "</script></body></html>\n";
}

std::string ChangingPage(int height, std::string_view mode) {
    // band(h) makes an h px band, alternating black and grey through the shared counter n.
    std::string script =
        "var n = 0; function band(h){ var d = document.createElement('div'); d.className = 'band';"
        " d.style.height = h + 'px'; d.style.background = ['#000000', '#808080'][n++ % 2];"
        " return d; }";
    // Every 20 ms, "prepend" inserts a 10 px band at the top, "remove" shrinks the first band by
    // 10 px until it reaches 0, and "grow" inserts a 10 px band before #end. Any other mode adds
    // content on scroll instead.
    if (mode == "prepend") {
        script += "setInterval(function(){ document.body.insertBefore(band(10), document.body.firstChild); }, 20);";
    } else if (mode == "remove") {
        script +=
            "setInterval(function(){ var f = document.body.firstElementChild;"
            " f.style.height = Math.max(f.offsetHeight - 10, 0) + 'px'; }, 20);";
    } else if (mode == "grow") {
        script +=
            "setInterval(function(){ document.body.insertBefore(band(10), document.getElementById('end')); }, 20);";
    } else {
        // More content whenever the end comes near, as endless lists do.
        script += "var total = " + std::to_string(height) +
                  "; function more(){ while (window.scrollY + window.innerHeight > total - 1500) {"
                  " var d = document.createElement('div'); d.className = 'band';"
                  " d.style.height = '" +
                  std::to_string(kCaptureBandHeight) +
                  "px';"
                  " d.style.background = ['#ff0000','#00c000','#0000ff','#ffff00','#ff8000','#8000ff']"
                  "[Math.floor(total / " +
                  std::to_string(kCaptureBandHeight) +
                  ") % 6];"
                  " document.body.insertBefore(d, document.getElementById('end'));"
                  " total += " +
                  std::to_string(kCaptureBandHeight) +
                  "; } }"
                  " window.addEventListener('scroll', more);";
    }
    // #end marks the end of the initial bands. In the endless mode each added band is
    // kCaptureBandHeight tall and takes its colour from the same six colours by total /
    // kCaptureBandHeight, so it continues the CaptureBandColour pattern. Adding stops once total
    // is at least 1500 px past the viewport's bottom.
    return kDoctype + Head("变化的网页", kBandStyle) + "<body>" + BandDivs(height) + "<div id=\"end\"></div><script>" +
           script + "</script></body></html>\n";
}

// Band 0 has no image. Odd bands hold native lazy images, and even bands from 2 upward hold images
// whose data-src is copied to src once they intersect the viewport. Every URL carries its own &i=,
// and ms is passed through to /swatch.
std::string LazyPage(int height, long long ms) {
    const std::string img = "style=\"display:block;width:100%;height:" + std::to_string(kLazyImageHeight) + "px\"";
    const std::string src = "/swatch?c=" + CssColour(kLazyImageColor).substr(1) + "&ms=" + std::to_string(ms);
    std::string s = kDoctype + Head("延迟加载", std::string(kBandStyle) + ".band.white{background:#ffffff !important}");
    s += "<body>";
    s += BandDivs(height, [&](int i) -> std::string {
        if (i == 0) return "";
        if (i % 2) return "<img loading=\"lazy\" alt=\"\" " + img + " src=\"" + src + "&i=" + std::to_string(i) + "\">";
        return "<img class=\"watched\" alt=\"\" " + img + " data-src=\"" + src + "&i=" + std::to_string(i) + "\">";
    });
    // Bands after the first are turned white with !important, which beats their inline background.
    // A band then shows kLazyImageColor only where its image has loaded and covers it.
    s += "<script>document.querySelectorAll('.band').forEach(function(b, i){ if (i) b.className = 'band white'; });"
         "var watcher = new IntersectionObserver(function(entries){ entries.forEach(function(e){"
         " if (e.isIntersecting && !e.target.src) { e.target.src = e.target.dataset.src; watcher.unobserve(e.target); }"
         " }); });"
         "document.querySelectorAll('img.watched').forEach(function(img){ watcher.observe(img); });</script>";
    s += "</body></html>\n";
    return s;
}

std::string SwatchImage(uint32_t colour) {
    // A 1 x 1 24-bit BMP: the page stretches it to the image's box.
    auto le = [](std::string& out, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    std::string bmp = "BM";
    le(bmp, 58, 4);  // file size: 14 + 40 header bytes, one 4-byte row
    // Reserved.
    le(bmp, 0, 4);
    le(bmp, 54, 4);  // pixel data offset
    le(bmp, 40, 4);  // BITMAPINFOHEADER
    le(bmp, 1, 4);   // width
    le(bmp, 1, 4);   // height
    le(bmp, 1, 2);   // planes
    le(bmp, 24, 2);  // bits per pixel
    le(bmp, 0, 4);   // no compression
    le(bmp, 4, 4);   // image size
    // 2835 pixels per metre, horizontal then vertical.
    le(bmp, 2835, 4);
    le(bmp, 2835, 4);
    // Palette counts of zero: 24-bit pixels use no colour table.
    le(bmp, 0, 4);
    le(bmp, 0, 4);
    le(bmp, colour & 0xff, 1);  // blue, green, red, then row padding
    le(bmp, (colour >> 8) & 0xff, 1);
    le(bmp, (colour >> 16) & 0xff, 1);
    le(bmp, 0, 1);
    return bmp;
}

// The first band shows text in family Late. Without afterLoad, the FontFace is added and loaded at
// once, and more() runs on success or failure, appending a kLateFontBandHeight px band in
// kLateFontBandColor. With afterLoad, a timeout after the load event adds a Later face and applies
// it to p. Reading offsetHeight forces style and layout so the fetch starts, and the band is
// appended once document.fonts.ready resolves. Either way the page grows only after the font
// settles.
std::string LateFontPage(long long ms, bool afterLoad) {
    const std::string style = std::string(kBandStyle) + "p{margin:0;font:20px/40px Late, sans-serif}";
    return kDoctype + Head("迟到的字体", style) +
           "<body><div class=\"band\" style=\"height:" + std::to_string(kCaptureBandHeight) +
           "px;background:" + CssColour(CaptureBandColour(0)) +
           "\"><p>迟到的字体 Late font</p></div><script>"
           "var face = new FontFace('Late', 'url(/latefont.woff?ms=" +
           std::to_string(ms) +
           ")');"
           "function more(){ var d = document.createElement('div'); d.className = 'band';"
           " d.style.height = '" +
           std::to_string(kLateFontBandHeight) + "px'; d.style.background = '" + CssColour(kLateFontBandColor) +
           "'; document.body.appendChild(d); }" +
           std::string(afterLoad ? "window.addEventListener('load', function(){ setTimeout(function(){"
                                   " var style = document.createElement('style');"
                                   " style.textContent = '@font-face{font-family:Later;src:url(/latefont.woff?ms=" +
                                       std::to_string(ms) +
                                       ")}p{font-family:Later,sans-serif}';"
                                       " document.head.appendChild(style); document.body.offsetHeight;"
                                       " document.fonts.ready.then(more); }, 0); });"
                                 : "document.fonts.add(face); face.load().then(more, more);") +
           "</script></body></html>\n";
}

// Step 1 stores a marker in localStorage, sessionStorage, a cookie and window.name, then scrolls
// to y = 1000. Any other step reads those five back and adds a 48 px kStateBandColor strip at the
// top for each one that survived, so the strips (up to five) count the state carried over. A
// scrollY of 0 counts as absent through || null.
std::string StatePage(int step) {
    std::string s = kDoctype + Head("状态", kBandStyle) + "<body>";
    if (step == 1) {
        s += BandDivs(3000) +
             "<script>localStorage.setItem('kw52', '1'); sessionStorage.setItem('kw52', '1');"
             "document.cookie = 'kw52=1; max-age=3600; path=/'; window.name = 'kw52';"
             "window.scrollTo(0, 1000);</script>";
    } else {
        s += "<div id=\"found\"></div>" + BandDivs(3000) +
             "<script>var found = [localStorage.getItem('kw52'), sessionStorage.getItem('kw52'),"
             " document.cookie.indexOf('kw52=') >= 0 ? 1 : null, window.name || null, window.scrollY || null];"
             "found.forEach(function(v){ if (v === null) return; var d = document.createElement('div');"
             " d.style.height = '48px'; d.style.background = '" +
             CssColour(kStateBandColor) +
             "';"
             " document.getElementById('found').appendChild(d); });</script>";
    }
    return s + "</body></html>\n";
}

}  // namespace kw52::test
