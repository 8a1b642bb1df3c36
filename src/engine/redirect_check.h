// Why a load may have failed oddly: the engine ends a web process that
// follows a server's redirect to a local file (file:), which from outside
// looks like a crash, and refuses a redirect to a data: address with an
// unrelated message. This asks the server again without following
// redirects, to tell what happened.
#pragma once

#include <optional>
#include <string>

namespace kw52 {

// The first address outside the web (not http: or https:) that `uri`'s
// redirects (up to 10) lead to, or nullopt when they stay on the web or the
// server cannot be asked within `timeoutMs`. With a `proxyUri`, the server
// is asked through that proxy (the view's address policy holds for it too).
std::optional<std::string> NonWebRedirectTarget(const std::string& uri, int timeoutMs = 5000,
                                                const std::string& proxyUri = "");

// Why the page was not loaded when its server redirected to `target` (an
// address NonWebRedirectTarget found).
std::string NonWebRedirectError(const std::string& target);

}  // namespace kw52
