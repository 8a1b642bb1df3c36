// What a resolution text ("1024*768") asks of the browser window.
#pragma once

#include <optional>
#include <string>

namespace kw52 {

inline constexpr const char* kResolutionPrompt = "分辨率";

// The window's outer place and size in pixels for a resolution text: the
// screen's top-left corner, 8 pixels wider and taller than the resolution
// ("800*600" gives 808 x 608 at 0, 0). Empty for the prompt "分辨率" and for
// any text that is not two whole positive numbers joined by "*": such a
// text changes nothing.
struct ResolutionPlacement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ResolutionPlacement&) const = default;
};
std::optional<ResolutionPlacement> PlacementForResolution(const std::string& text);

}  // namespace kw52
