// Pages of the test site for the screenshot browser window: a hover effect
// under the pointer, and a download.
#pragma once

#include <cstdint>
#include <string>

namespace httplib {
class Server;
}

namespace kw52::test {

// /hover: a white page 600 px tall whose box (kHoverBox* px, body margin 0) is
// kHoverNormal and turns kHoverActive while the pointer is over it.
inline constexpr int kHoverBoxLeft = 40, kHoverBoxTop = 40, kHoverBoxWidth = 300, kHoverBoxHeight = 200;
inline constexpr uint32_t kHoverNormal = 0x808080;
inline constexpr uint32_t kHoverActive = 0xff2000;
std::string HoverPage();

// /download: a link (#file, at the page's top-left, 200 x 40 px) to
// /download/data.bin, which answers DownloadBytes() as an attachment named
// kDownloadName.
inline constexpr const char* kDownloadName = "览拾数据.bin";
std::string DownloadPage();
std::string DownloadBytes();

// Adds the routes above to the site's server.
void AddBrowserPages(httplib::Server& server);

}  // namespace kw52::test
