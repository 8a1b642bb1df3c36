// The HTML report of a batch against its baseline (--report DIR): one page,
// index.html, that needs nothing but itself and the pictures beside it.
// Changed pages come first, each with what changed in words, a slider that
// wipes between the old and the new picture, the diff picture, and links
// from each change to its place. Pictures are shown at their own size and
// loaded as they come into view, so pages tens of thousands of pixels tall
// stay usable.
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"
#include "snap/baseline_check.h"

namespace kw52 {

struct BaselinePage {
    int n = 0;  // the page's number in the batch (0: failed before it had one)
    std::string address, file;
    std::string failure;    // why the page was not captured ("" when it was)
    BaselineResult result;  // for a page captured
};

// The report's text.
std::string BaselineReportHtml(const std::vector<BaselinePage>& pages);

// Writes DIR/index.html (whole or not at all).
Status WriteBaselineReport(const std::string& folder, const std::vector<BaselinePage>& pages);

}  // namespace kw52
