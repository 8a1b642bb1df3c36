/*
 * Computes the address box's width from the toolbar width and places every toolbar item, all in
 * twips. AddressWidthForTWidth checks TWidth and the fixed deduction against the 16-bit range
 * before taking off the two measured widths. ArrangeToolbar then places the items left to right,
 * each one gap after the one before.
 */
#include "browser/toolbar_layout.h"

#include <cstdint>
#include <limits>

namespace kw52 {

namespace {
// One step of 16-bit signed arithmetic: a result outside the range is an
// overflow, as the property's integer type has it.
Result<int> Checked16(long value) {
    if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max())
        return Fail(ErrorKind::BadInput, "toolbar width out of the 16-bit range");
    return static_cast<int>(value);
}
}  // namespace

Result<std::optional<int>> AddressWidthForTWidth(int tWidth, int scrollWidth, int resolutionWidth) {
    const int t = KW52_TRY(Checked16(tWidth));
    // With the design width 12210 and the default widths: 12210 - 3360 - 825 = 8025, then 8025 -
    // 1695 - 1215 = 5115, which is over 300, so the result is 5115. Only this first subtraction is
    // range-checked.
    const int budget =
        KW52_TRY(Checked16(static_cast<long>(t) - 3360 - 11L * ToolbarMetrics::kGap)) - scrollWidth - resolutionWidth;
    if (budget > ToolbarMetrics::kMinAddressBudget) return std::optional<int>(budget);
    return std::optional<int>();
}

void ArrangeToolbar(ToolbarItems& it, int gap) {
    it.pre.top = 0;
    it.next.top = it.pre.top;
    it.fresh.top = it.pre.top;
    // Integer division centres the address box on the back button: (480 - 420) / 2 = 30.
    it.address.top = (it.pre.height - it.address.height) / 2 + it.pre.top;
    it.go.top = it.pre.top;
    it.stop.top = it.pre.top;
    it.cam.top = it.pre.top;
    it.resolution.top = (it.cam.height - it.resolution.height) / 2 + it.cam.top;
    it.scroll.top = 30;

    it.pre.left = gap;
    it.next.left = it.pre.width + it.pre.left + gap;
    it.fresh.left = it.next.width + it.next.left + gap;
    it.address.left = it.fresh.width + it.fresh.left + gap;
    it.go.left = it.address.left + it.addressFrameWidth + gap;
    it.stop.left = it.go.width + it.go.left + gap;
    it.cam.left = it.stop.width + it.stop.left + gap;
    it.resolution.left = it.cam.width + it.cam.left + gap;
    it.scroll.left = it.resolution.width + it.resolution.left + gap;

    it.addHeight.left = it.scroll.left;
    it.addHeight.top = it.scroll.height + it.scroll.top + 30;
    it.altC.left = it.scroll.left + 7500;
}

}  // namespace kw52
