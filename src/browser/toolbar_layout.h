// The browser toolbar's row without any widgets: the width budget that
// sizes the address box and the left-to-right arrangement, in twips.
#pragma once

#include <optional>

#include "browser/twip_rect.h"
#include "platform/result.h"

namespace kw52 {

struct ToolbarMetrics {
    static constexpr int kGap = 75;  // mintGap
    static constexpr int kDesignWidth = 12210;
    static constexpr int kDesignHeight = 525;
    static constexpr int kHostHeight = 495;        // what the browser window gives it
    static constexpr int kRoundButton = 480;       // 32 px bitmaps
    static constexpr int kCamButtonWidth = 900;    // 60 x 32 px bitmap
    static constexpr int kResolutionWidth = 1215;  // WBFBL
    static constexpr int kScrollWidth = 1695;      // WBScroll 1695 x 180
    static constexpr int kScrollHeight = 180;
    static constexpr int kAddHeightWidth = 1575;  // WBAddHeight 1575 x 255
    static constexpr int kAddHeightHeight = 255;
    static constexpr int kAltCButtonWidth = 255;  // btnCam 255 x 375
    static constexpr int kAltCButtonHeight = 375;
    static constexpr int kAddressHeight = 420;     // control height and FrameHeight
    static constexpr int kMinAddressBudget = 300;  // a budget must exceed this
};

// The address box width that a TWidth of `tWidth` twips gives:
// T - 3360 - 11 x gap (in 16-bit signed arithmetic: a step that leaves
// that range fails) - the scroll check box's width - the combo's width.
// Empty when that budget is 300 or less (the box keeps its width).
Result<std::optional<int>> AddressWidthForTWidth(int tWidth, int scrollWidth = ToolbarMetrics::kScrollWidth,
                                                 int resolutionWidth = ToolbarMetrics::kResolutionWidth);

// Sizes of the items as they are now; positions are filled in by
// ArrangeToolbar.
struct ToolbarItems {
    TwipRect pre{0, 0, ToolbarMetrics::kRoundButton, ToolbarMetrics::kRoundButton};
    TwipRect next{0, 0, ToolbarMetrics::kRoundButton, ToolbarMetrics::kRoundButton};
    TwipRect fresh{0, 0, ToolbarMetrics::kRoundButton, ToolbarMetrics::kRoundButton};
    TwipRect address{0, 0, 0, ToolbarMetrics::kAddressHeight};  // width: its control width
    int addressFrameWidth = 0;                                  // frame width (FrameWidth)
    TwipRect go{0, 0, ToolbarMetrics::kRoundButton, ToolbarMetrics::kRoundButton};
    TwipRect stop{0, 0, ToolbarMetrics::kRoundButton, ToolbarMetrics::kRoundButton};
    TwipRect cam{0, 0, ToolbarMetrics::kCamButtonWidth, ToolbarMetrics::kRoundButton};
    TwipRect resolution{0, 0, ToolbarMetrics::kResolutionWidth, 315};
    TwipRect scroll{0, 0, ToolbarMetrics::kScrollWidth, ToolbarMetrics::kScrollHeight};
    TwipRect addHeight{0, 0, ToolbarMetrics::kAddHeightWidth, ToolbarMetrics::kAddHeightHeight};
    TwipRect altC{0, 0, ToolbarMetrics::kAltCButtonWidth, ToolbarMetrics::kAltCButtonHeight};
};

// ArrangeToolbar: back at the gap, then each item a gap after the one
// before (go after the address box's FrameWidth), the combo centred on the
// capture button, the two check boxes one above the other, and the Alt+C
// button 7500 twips right of the check boxes.
void ArrangeToolbar(ToolbarItems& items, int gap = ToolbarMetrics::kGap);

}  // namespace kw52
