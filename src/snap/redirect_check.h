// Why a page's web process may have ended while it loaded: the engine ends
// a web process that follows a server's redirect to a local file (file:),
// which from outside looks like a crash. This asks the server again without
// following redirects, to tell the two apart.
#pragma once

#include <optional>
#include <string>

namespace kw52 {

// The local address that `uri`'s redirects (up to 10) end at, or nullopt
// when they end elsewhere or the server cannot be asked within `timeoutMs`.
std::optional<std::string> LocalRedirectTarget(const std::string& uri, int timeoutMs = 5000);

}  // namespace kw52
