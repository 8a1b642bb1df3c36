// The message a browser view sends to its page in the web process to set
// the extra HTTP headers of the page's requests, shared by the view
// (platform/web_browser.cpp) and the web-process module that adds them
// (page_headers_extension.cpp). The module answers every such message
// with a message of the same name once the headers are in place.
#pragma once

namespace kw52 {

inline constexpr const char* kPageHeadersMessage = "kw52-page-headers";
// (scheme, host, [(name, value)...]): the headers go with the requests to
// `host` only, and never over plain http when `scheme` is https; an empty
// list takes them away.
inline constexpr const char* kPageHeadersType = "(ssa(ss))";

// The file the module is built as, in the folder of web extensions.
inline constexpr const char* kPageHeadersModule = "libkw52-page-headers.so";

}  // namespace kw52
