// The About window's fixed text.
#pragma once

#include <optional>
#include <string>

namespace kw52 {

// 23 lines in three blocks separated by empty lines: the name and the
// site's domain, ten features, six promises. `domain` is the site's domain.
std::string AboutText(const std::string& domain);

// What an answer of the binding request means, from the answer page's body
// as the page's script gives it back (JSON of body.innerHTML, or "null" when
// the document has no body). nullopt: no message at all.
std::optional<std::string> BindingMessage(const std::optional<std::string>& bodyJson);

}  // namespace kw52
