/*
 * Builds the report's HTML as one string and writes it whole. BaselineReportHtml sorts the pages
 * by Rank and then by page number, counts them per rank for the summary, lists them as contents
 * and appends one PageSection for each; the ids page-1, page-2 and so on follow the sorted order,
 * not the batch numbers. PageSection turns a comparison's inserted bands, removed bands and
 * changed rectangles into Change marks, which become both a list of links and spans placed over
 * the diff picture. WriteBaselineReport writes index.html.tmp and renames it over index.html, so a
 * reader sees either the old report or the new one.
 */
#include "snap/baseline_report.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/resources.h"

namespace kw52 {

namespace {

// The report's style sheet and script, compiled in from resources/report/.
constexpr const char* kReportStyle = "/kw52/report/report.css";
constexpr const char* kReportScript = "/kw52/report/report.js";

// Page addresses, file names and descriptions pass through here before they reach either text or
// quoted attributes.
std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string Px(int n) { return std::to_string(n) + "px"; }

// The order of the report: what changed first, then what could not be
// compared, new pages, and the pages that stayed the same.
int Rank(const BaselinePage& page) {
    // A page that was not captured ranks with the comparison failures, whatever its result holds.
    if (!page.failure.empty()) return 1;
    switch (page.result.kind) {
        case BaselineResult::Kind::Different: return 0;
        case BaselineResult::Kind::Failed: return 1;
        case BaselineResult::Kind::New: return 2;
        case BaselineResult::Kind::Same: break;
    }
    // The ranks index counts[] in BaselineReportHtml, so they must stay within 0 to 3.
    return 3;
}

const char* KindOf(const BaselinePage& page) {
    // Agrees with Rank: a page not captured is "failed" even though its result's kind defaults to
    // New.
    return page.failure.empty() ? BaselineKindName(page.result.kind) : "failed";
}

// A mark over the diff picture where a change is, and the link to it.
struct Change {
    std::string id, words, kind;
    int x, y, width, height;
};

std::vector<Change> ChangesOf(const std::string& section, const Comparison& c) {
    std::vector<Change> changes;
    // Ids are numbered in the order the changes are added, before sorting: page-2-change-1 is the
    // first inserted band even if it ends up lower in the list.
    const auto add = [&](std::string words, const char* kind, int x, int y, int w, int h) {
        changes.push_back(
            {section + "-change-" + std::to_string(changes.size() + 1), std::move(words), kind, x, y, w, h});
    };
    for (const RowBand& band : c.inserted)
        add(GroupedNumber(band.height) + " px inserted at " + GroupedNumber(band.y), "inserted", 0, band.y, c.newWidth,
            band.height);
    for (std::size_t i = 0; i < c.removed.size(); ++i) {
        // removedAt holds the row where each removed band's mark goes, and a missing entry puts it
        // at 0. The mark is a 4 px strip centred on that row and clamped to the top: at 100 it
        // covers rows 98 to 101, at 1 it covers rows 0 to 3.
        const int at = i < c.removedAt.size() ? c.removedAt[i] : 0;
        add(GroupedNumber(c.removed[i].height) + " px removed at " + GroupedNumber(c.removed[i].y), "removed", 0,
            std::max(0, at - 2), c.newWidth, 4);
    }
    for (const PixelRect& r : c.changed)
        add("region changed at " + GroupedNumber(r.x) + ", " + GroupedNumber(r.y) + " (" + GroupedNumber(r.width) +
                " × " + GroupedNumber(r.height) + " px)",
            "changed", r.x, r.y, r.width, r.height);
    // Sorted by top edge so the links read down the page; std::sort is not stable, so changes on
    // the same row may come in either order.
    std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.y < b.y; });
    return changes;
}

std::string Picture(const std::string& file, const char* cls, int width, int height, const char* alt) {
    return "<img class=\"" + std::string(cls) + "\" src=\"" + Escaped(file) + "\" width=\"" + std::to_string(width) +
           "\" height=\"" + std::to_string(height) + "\" loading=\"lazy\" decoding=\"async\" alt=\"" + alt + "\">";
}

std::string PageSection(const BaselinePage& page, int index) {
    // The section's place in the sorted report, which is what the contents link to.
    const std::string id = "page-" + std::to_string(index);
    const BaselineResult& r = page.result;
    std::string html = "<section class=\"page\" id=\"" + id + "\" data-kind=\"" + KindOf(page) + "\">\n<h2>";
    // Only http and https addresses become links; any other address is shown as plain text.
    const bool web = page.address.rfind("http://", 0) == 0 || page.address.rfind("https://", 0) == 0;
    html += web ? "<a href=\"" + Escaped(page.address) + "\">" + Escaped(page.address) + "</a>" : Escaped(page.address);
    html += " <span class=\"kind\">" + std::string(KindOf(page)) + "</span></h2>\n";
    html += "<p class=\"file\">" + Escaped(page.file) + "</p>\n";
    std::string words;
    if (!page.failure.empty())
        words = "not captured: " + page.failure;
    else if (r.kind == BaselineResult::Kind::Failed)
        words = "not compared: " + r.error;
    else if (r.kind == BaselineResult::Kind::New)
        words = "new: no baseline picture";
    else
        words = DescribeComparison(*r.comparison);
    html += "<p class=\"words\">" + Escaped(words) + "</p>\n";
    // Without a comparison (not captured, Failed or New) only the new picture is shown, and only
    // when it was copied.
    if (!r.comparison) {
        if (!r.newPicture.empty())
            html += "<div class=\"views\"><figure><figcaption>New</figcaption><div class=\"stage\">" +
                    Picture(r.newPicture, "new", 0, 0, "new") + "</div></figure></div>\n";
        // Without a comparison there are no sizes: the picture's own.
        const std::string unsized = " width=\"0\" height=\"0\"";
        // Picture() wrote width and height 0, and this branch has only one img, so removing that
        // pair lets the browser use the image's own size.
        if (const auto at = html.find(unsized); at != std::string::npos) html.erase(at, unsized.size());
        return html + "</section>\n";
    }
    const Comparison& c = *r.comparison;
    const std::vector<Change> changes = ChangesOf(id, c);
    if (!changes.empty()) {
        html += "<ul class=\"changes\">\n";
        for (const Change& change : changes)
            html += "<li class=\"" + change.kind + "\"><a href=\"#" + change.id + "\">" + Escaped(change.words) +
                    "</a></li>\n";
        html += "</ul>\n";
    }
    // The stage takes the larger size in each direction so neither picture is clipped: old
    // 800×3000 and new 800×3200 give a stage of 800×3200.
    const int stageWidth = std::max(c.oldWidth, c.newWidth), stageHeight = std::max(c.oldHeight, c.newHeight);
    html +=
        "<div class=\"views\">\n<figure class=\"wipe\"><figcaption>Old | new <input type=\"range\" "
        "class=\"slider\" min=\"0\" max=\"100\" value=\"50\" aria-label=\"old and new\"></figcaption>\n";
    html += "<div class=\"stage\" style=\"width:" + Px(stageWidth) + ";height:" + Px(stageHeight) + "\">" +
            Picture(r.newPicture, "new", c.newWidth, c.newHeight, "new") + "<div class=\"old-side\">" +
            Picture(r.oldPicture, "old", c.oldWidth, c.oldHeight, "old") + "</div></div></figure>\n";
    // diffPicture is set only for a Different result with a report, so a Same page ends with the
    // wipe alone.
    if (r.diffPicture.empty()) return html + "</div>\n</section>\n";
    html +=
        "<figure class=\"diff\"><figcaption>Diff</figcaption>\n<div class=\"stage\" style=\"width:" + Px(c.newWidth) +
        ";height:" + Px(c.newHeight) + "\">" + Picture(r.diffPicture, "diff", c.newWidth, c.newHeight, "diff");
    // The marks use the diff picture's coordinates, and that picture is sized like the new one, so
    // each span lands over its change.
    for (const Change& change : changes)
        html += "<span class=\"mark " + change.kind + "\" id=\"" + change.id + "\" title=\"" + Escaped(change.words) +
                "\" style=\"left:" + Px(change.x) + ";top:" + Px(change.y) + ";width:" + Px(change.width) +
                ";height:" + Px(change.height) + "\"></span>";
    html += "</div></figure>\n</div>\n</section>\n";
    return html;
}

}  // namespace

std::string BaselineReportHtml(const std::vector<BaselinePage>& pages) {
    std::vector<const BaselinePage*> order;
    for (const BaselinePage& page : pages) order.push_back(&page);
    std::stable_sort(order.begin(), order.end(), [](const BaselinePage* a, const BaselinePage* b) {
        // stable_sort keeps pages with the same rank and number, such as several with n 0, in the
        // order they were given.
        return Rank(*a) != Rank(*b) ? Rank(*a) < Rank(*b) : a->n < b->n;
    });
    // Indexed by Rank, whose values run from 0 to 3.
    int counts[4] = {};
    for (const BaselinePage* page : order) ++counts[Rank(*page)];
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src 'self'; "
        "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">\n"
        "<title>What changed</title>\n<style>\n" +
        ResourceText(kReportStyle) + "</style>\n</head>\n<body>\n<h1>What changed</h1>\n";
    html += "<p id=\"summary\">" + std::to_string(order.size()) + " pages: " + std::to_string(counts[0]) +
            " different, " + std::to_string(counts[1]) + " failed, " + std::to_string(counts[2]) + " new, " +
            std::to_string(counts[3]) + " the same</p>\n<ol id=\"contents\">\n";
    for (std::size_t i = 0; i < order.size(); ++i)
        html += "<li><a href=\"#page-" + std::to_string(i + 1) + "\">" + Escaped(order[i]->address) + "</a> " +
                KindOf(*order[i]) + "</li>\n";
    html += "</ol>\n";
    for (std::size_t i = 0; i < order.size(); ++i) html += PageSection(*order[i], int(i + 1));
    // The slider wipes: the old picture shows left of it, the new one right.
    html += "<script>\n" + ResourceText(kReportScript) + "</script>\n</body>\n</html>\n";
    return html;
}

Status WriteBaselineReport(const std::string& folder, const std::vector<BaselinePage>& pages) {
    const std::string path = folder + "/index.html", temporary = path + ".tmp";
    const std::string html = BaselineReportHtml(pages);
    // "w" truncates any leftover temporary, and "e" is the glibc flag that sets close-on-exec.
    std::FILE* file = std::fopen(temporary.c_str(), "we");
    bool ok = file && std::fwrite(html.data(), 1, html.size(), file) == html.size();
    // Saved right after the write, before fclose or rename can change errno.
    const int error = errno;
    if (file && std::fclose(file) != 0) ok = false;
    // The file is renamed only when both the write and the close succeeded; otherwise the
    // temporary is removed and no .tmp is left behind.
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        // A failed write or close reports the errno saved after the write, while a failed rename
        // reports its own.
        return Fail(ErrorKind::CannotWrite, "cannot write " + path + ": " + std::strerror(ok ? errno : error));
    }
    return Done{};
}

}  // namespace kw52
