#include "pages_robust.h"

#include "pages.h"

namespace kw52::test {

namespace {

std::string Script(Misbehaviour what) {
    switch (what) {
        case Misbehaviour::Print: return "addEventListener('load', function () { window.print(); });";
        case Misbehaviour::Busy:
            return "addEventListener('load', function () { setTimeout(function () { for (;;) {} }, 0); });";
        case Misbehaviour::SlowUnload:
            return "addEventListener('unload', function () {"
                   " var end = Date.now() + 30000; while (Date.now() < end) {} });";
        case Misbehaviour::Memory:
            // 64 MB a step, every byte written so the system really hands it
            // out, in steps that let the engine look at its memory between
            // them. An image that never arrives keeps the page loading.
            return "var kept = [];"
                   "function grow() { var a = new Uint8Array(64 << 20); a.fill(7); kept.push(a);"
                   " setTimeout(grow, 0); }"
                   "grow(); var held = new Image(); held.src = '/never'; document.body.appendChild(held);";
        case Misbehaviour::TightMemory:
            // 32 MB a turn, written through, in a loop that never gives the
            // engine a moment to look at its memory.
            return "var kept = [];"
                   "for (;;) { var a = new Uint8Array(32 << 20); a.fill(7); kept.push(a); }";
        case Misbehaviour::BeforeUnload:
            return "addEventListener('beforeunload', function (event) {"
                   " event.preventDefault(); event.returnValue = 'stay'; return 'stay'; });";
    }
    return "";
}

// The block of kRobustPageColor, then `script`.
std::string BlockPage(const std::string& title, const std::string& script) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
           "</title><style>html,body{margin:0;background:#ffffff}#block{height:" + std::to_string(kRobustPageHeight) +
           "px;background:" + CssColour(kRobustPageColor) + "}</style></head><body><div id=\"block\"></div><script>" +
           script + "</script></body></html>\n";
}

}  // namespace

std::string MisbehavingPage(Misbehaviour what) { return BlockPage("misbehaving", Script(what)); }

std::string AuthGrantedPage() { return BlockPage("in", ""); }

std::string AuthRefusedPage() {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>401</title></head>"
           "<body><h1>401 Authorization Required</h1></body></html>\n";
}

}  // namespace kw52::test
