/*
 * Serves the pages for the screenshot window: a box whose colour shows whether the pointer is over
 * it, and a link together with the binary body it downloads. AddBrowserPages registers all three
 * as GET routes on the given server.
 */
#include "pages_browser.h"

#include <httplib.h>

#include "pages.h"

namespace kw52::test {

std::string HoverPage() {
    // Box geometry comes in px from the kHoverBox constants, and body margin 0 makes those page
    // coordinates. :hover swaps kHoverNormal for kHoverActive.
    const std::string box = "left:" + std::to_string(kHoverBoxLeft) + "px;top:" + std::to_string(kHoverBoxTop) +
                            "px;width:" + std::to_string(kHoverBoxWidth) +
                            "px;height:" + std::to_string(kHoverBoxHeight) + "px";
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>悬停测试</title><style>"
           "html,body{margin:0;background:#ffffff}body{height:600px}"
           "#box{position:absolute;" +
           box + ";background:" + CssColour(kHoverNormal) +
           "}"
           "#box:hover{background:" +
           CssColour(kHoverActive) +
           "}"
           "</style></head><body><div id=\"box\"></div></body></html>\n";
}

std::string DownloadPage() {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>下载测试</title><style>"
           "html,body{margin:0;background:#ffffff}"
           "#file{position:absolute;left:0;top:0;width:200px;height:40px;display:block;background:#cce0ff}"
           "</style></head><body><a id=\"file\" href=\"/download/data.bin\">下载文件</a></body></html>\n";
}

std::string DownloadBytes() {
    std::string bytes;
    // 5000 bytes, where byte i is (7i + i/256) mod 256. For example, i = 256 gives 1793 mod 256 =
    // 1.
    for (int i = 0; i < 5000; ++i) bytes += static_cast<char>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

void AddBrowserPages(httplib::Server& server) {
    server.Get("/hover", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(HoverPage(), "text/html; charset=utf-8");
    });
    server.Get("/download", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(DownloadPage(), "text/html; charset=utf-8");
    });
    server.Get("/download/data.bin", [](const httplib::Request&, httplib::Response& res) {
        // An attachment the engine could show as text: only the header makes it a download.
        res.set_header("Content-Disposition", "attachment; filename*=UTF-8''%E8%A7%88%E6%8B%BE%E6%95%B0%E6%8D%AE.bin");
        res.set_content(DownloadBytes(), "text/plain");
    });
}

}  // namespace kw52::test
