// Why a page could not be loaded, told in the user's words.
#pragma once

#include <string>

namespace kw52 {

// The engine's reason for a failed load (the GError's domain name and code,
// and its English message) as a short Chinese sentence; a reason it does
// not know keeps the engine's message in brackets.
std::string LoadErrorText(const std::string& domain, int code, const std::string& message);

// The page a browser shows in place of one that could not be loaded from
// `address`: `reason` (a LoadErrorText) and the address, in plain HTML.
std::string LoadErrorPage(const std::string& reason, const std::string& address);

// The reason when the engine refuses an address's port (it then shows an
// empty page instead of loading anything).
inline constexpr const char* kBlockedPortText = "该网址的端口不允许访问";

}  // namespace kw52
