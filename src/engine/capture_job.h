// One page to capture: where it is, where its picture goes and how it is
// taken; and what comes of it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace kw52 {

// The colour of --mask (as Playwright's mask).
inline constexpr const char* kMaskColour = "ff00ff";

// How one page is loaded and captured.
// A page longer than this (one that grows as it is scrolled, without end)
// is captured this long, and the result says so.
inline constexpr int kDefaultMaxHeight = 5000000;

struct PageOptions {
    int width = 1024;                   // the browser's width in CSS pixels
    double delaySeconds = 0;            // waited after the page completes
    std::string waitFor;                // a script expression awaited before capturing ("" = none)
    double timeoutSeconds = 60;         // for the whole page: its load, its waits and its capture
    int maxHeight = kDefaultMaxHeight;  // CSS px of the page the picture holds at most
    bool keepScrollbar = false;
    bool raiseBottom = false;
    bool loadLazy = true;                   // scroll through the page before capturing it
    int quality = 100;                      // JPEG only
    bool allowHttpError = false;            // capture a page its server answered with 400 or above
    int height = 768;                       // the browser's view height in CSS pixels
    bool viewportOnly = false;              // only the first view of the page
    std::string style;                      // a user style sheet for the page ("" = none)
    std::string script;                     // run in the page after it loaded, awaited, before the capture
    std::vector<std::string> hide, remove;  // elements hidden (their room kept) or taken out
    std::vector<std::string> mask;          // elements painted over in kMaskColour, content and all
    bool javascript = true;                 // the page's own scripts run
    std::string selector;                   // only this element's box ("" = the whole page)
    int padding = 0;                        // CSS px around the element
    std::string userAgent;                  // "" for the engine's
    // Cookies ("name=value") put in for the page's host before it loads.
    std::vector<std::string> cookies;
    // HTTP authentication ("user:password"), answered when the page's
    // server asks; never shown.
    std::string auth;
    // Extra HTTP headers ("Name", "value") sent with every request to the
    // page's own host, and to no other host (nor after a redirect to one);
    // secrets like `auth`, never shown.
    std::vector<std::pair<std::string, std::string>> headers;
    // What the page's media queries see: prefers-color-scheme ("light" or
    // "dark") and prefers-reduced-motion. The engine holds them for the
    // whole process (platform/page_preferences.h): a job asking for other
    // ones than the process has fails.
    std::string colorScheme = "light";
    bool reducedMotion = false;
};

struct CaptureJob {
    std::string address;  // as the user gave it, for messages
    std::string uri;      // what is loaded (checked and completed by the front)
    std::string path;     // the picture file; its extension names the format
    PageOptions options;
};

// A picture written.
struct PageWritten {
    std::string path;
    // Where the page ended when it went on to another document during the
    // capture (the picture is wholly of that one); "" when it stayed.
    std::string wentOnTo;
    int width = 0, height = 0;
    unsigned long long bytes = 0;
    // What the capture let go of to finish the page (a web font that did
    // not come in time), one sentence each; empty when nothing.
    std::vector<std::string> notes;
};

using JobResult = Result<PageWritten>;

// What is known of a job whatever came of it.
struct JobFacts {
    double seconds = 0;        // from its start to its result
    double queuedSeconds = 0;  // from its submission to its start (waiting for a view)
    int httpStatus = 0;        // of the main document; 0 when none was answered
    // Connections of the page the address policy refused (sub-resources,
    // frames, fetches left out of the picture).
    int refused = 0;
};

}  // namespace kw52
