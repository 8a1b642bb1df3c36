// The browser toolbar's geometry without a display: the address box's
// frame and text box, the width budget, the row's arrangement, and what a
// resolution text does to the window.
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/my_text_layout.h"
#include "browser/resolution_text.h"
#include "browser/toolbar_layout.h"

namespace kw52 {
namespace {

TEST(BrowserAddressBox, InsetRoundsHalfToEven) {
    struct Case {
        int frameHeight, inset;
    };
    const std::vector<Case> cases = {{420, 90}, {241, 0}, {242, 1},  {243, 2},   {245, 2}, {247, 4},
                                     {240, 0},  {239, 0}, {238, -1}, {200, -20}, {0, -120}};
    for (const auto& c : cases) EXPECT_EQ(TextBoxInset(c.frameHeight, 240), c.inset) << c.frameHeight;
}

TEST(BrowserAddressBox, DesignGeometryUntilTheFirstWidth) {
    MyTextLayout box;
    EXPECT_EQ(box.frame, (TwipRect{360, 120, 7095, 495}));
    EXPECT_EQ(box.textBox, (TwipRect{480, 240, 6615, 240}));
    // The height alone moves nothing.
    box.SetFrameHeight(420);
    EXPECT_EQ(box.frame, (TwipRect{360, 120, 7095, 420}));
    EXPECT_EQ(box.textBox, (TwipRect{480, 240, 6615, 240}));
}

TEST(BrowserAddressBox, WidthLaysTheBoxOut) {
    struct Case {
        int height, width;
        TwipRect frame, textBox;
    };
    const std::vector<Case> cases = {
        // The toolbar's box: the frame fills the control, the text 90 inside.
        {420, 5115, {0, 0, 5115, 420}, {90, 90, 4935, 240}},
        {420, 905, {0, 0, 905, 420}, {90, 90, 725, 240}},
        // Below the minimum: 30 wide.
        {420, 0, {0, 0, 30, 420}, {90, 90, -150, 240}},
        {420, 29, {0, 0, 30, 420}, {90, 90, -150, 240}},
        {420, -500, {0, 0, 30, 420}, {90, 90, -150, 240}},
        {420, 30, {0, 0, 30, 420}, {90, 90, -150, 240}},
        // A frame too low for a margin: 30 higher than the text box, which
        // stays where it was and is 30 narrower than the frame.
        {241, 2000, {360, 120, 2000, 270}, {480, 240, 1970, 240}},
        {100, 2000, {360, 120, 2000, 270}, {480, 240, 1970, 240}},
        // One twip of margin.
        {242, 2000, {0, 0, 2000, 242}, {1, 1, 1998, 240}},
        {735, 7665, {0, 0, 7665, 735}, {248, 248, 7169, 240}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + " x " + std::to_string(c.width));
        MyTextLayout box;
        box.SetFrameHeight(c.height);
        box.SetFrameWidth(c.width);
        EXPECT_EQ(box.frame, c.frame);
        EXPECT_EQ(box.textBox, c.textBox);
        EXPECT_EQ(box.FrameWidth(), c.frame.width);
    }
}

TEST(BrowserAddressBox, KeyCodesAndShiftState) {
    struct Case {
        unsigned keyval;
        int code;
    };
    const std::vector<Case> cases = {
        {GDK_KEY_Return, 13}, {GDK_KEY_KP_Enter, 13}, {GDK_KEY_a, 65},   {GDK_KEY_Z, 90},      {GDK_KEY_5, 53},
        {GDK_KEY_Escape, 27}, {GDK_KEY_Left, 37},     {GDK_KEY_F5, 116}, {GDK_KEY_Delete, 46}, {GDK_KEY_dead_acute, 0}};
    for (const auto& c : cases) EXPECT_EQ(KeyCodeOf(c.keyval), c.code) << c.keyval;
    EXPECT_EQ(ShiftStateOf(0), 0);
    EXPECT_EQ(ShiftStateOf(GDK_SHIFT_MASK), 1);
    EXPECT_EQ(ShiftStateOf(GDK_CONTROL_MASK | GDK_MOD1_MASK), 6);
    EXPECT_EQ(ShiftStateOf(GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_BUTTON1_MASK), 7);
}

TEST(BrowserToolbarLayout, WidthBudget) {
    struct Case {
        int tWidth;
        std::optional<int> address;
    };
    const std::vector<Case> cases = {
        {12210, 5115},  // the design width: T - 7095
        {13680, 6585},         {8000, 905},
        {7396, 301},           {7395, std::nullopt},  // a budget of exactly 300 changes nothing
        {5000, std::nullopt},  {0, std::nullopt},
        {-2000, std::nullopt}, {32767, 25672},
    };
    for (const auto& c : cases) {
        const auto width = AddressWidthForTWidth(c.tWidth);
        ASSERT_TRUE(width.ok()) << c.tWidth;
        EXPECT_EQ(width.value(), c.address) << c.tWidth;
    }
    // Other widths of the combo and the check box count the same way.
    EXPECT_EQ(AddressWidthForTWidth(12210, 1000, 1000).value(), 6025);
    // Outside 16 bits, or a step that leaves them, is an error for the writer.
    for (int tWidth : {32768, 40000, -32768}) {
        const auto width = AddressWidthForTWidth(tWidth);
        ASSERT_FALSE(width.ok()) << tWidth;
        EXPECT_EQ(width.error().kind, ErrorKind::BadInput);
        EXPECT_EQ(width.error().message, "toolbar width out of the 16-bit range");
    }
    EXPECT_TRUE(AddressWidthForTWidth(-28000).ok());
}

struct Row {
    int pre, next, fresh, address, go, stop, cam, resolution, scroll;
};

Row LeftsOf(const ToolbarItems& it) {
    return {it.pre.left,  it.next.left, it.fresh.left,      it.address.left, it.go.left,
            it.stop.left, it.cam.left,  it.resolution.left, it.scroll.left};
}

void ExpectRow(const ToolbarItems& it, const Row& row) {
    const Row got = LeftsOf(it);
    EXPECT_EQ(got.pre, row.pre);
    EXPECT_EQ(got.next, row.next);
    EXPECT_EQ(got.fresh, row.fresh);
    EXPECT_EQ(got.address, row.address);
    EXPECT_EQ(got.go, row.go);
    EXPECT_EQ(got.stop, row.stop);
    EXPECT_EQ(got.cam, row.cam);
    EXPECT_EQ(got.resolution, row.resolution);
    EXPECT_EQ(got.scroll, row.scroll);
}

// The address box as the toolbar sizes it for a TWidth, then the row laid out.
ToolbarItems RowFor(int tWidth, ToolbarItems items = {}) {
    const auto width = AddressWidthForTWidth(tWidth);
    if (width.ok() && width.value()) {
        items.address.width = *width.value();
        items.addressFrameWidth = *width.value();
    }
    ArrangeToolbar(items);
    return items;
}

TEST(BrowserToolbarLayout, DesignWidth) {
    const auto it = RowFor(12210);
    ExpectRow(it, {75, 630, 1185, 1740, 6930, 7485, 8040, 9015, 10305});
    // The check boxes end 210 before the right edge, one above the other.
    EXPECT_EQ(it.scroll.right(), 12210 - 210);
    EXPECT_EQ(it.addHeight, (TwipRect{10305, 240, 1575, 255}));
    EXPECT_EQ(it.scroll.top, 30);
    // Tops: images at 0, the 420-high box at 30, the combo centred on the
    // capture button.
    for (const auto* r : {&it.pre, &it.next, &it.fresh, &it.go, &it.stop, &it.cam}) EXPECT_EQ(r->top, 0);
    EXPECT_EQ(it.address.top, 30);
    EXPECT_EQ(it.resolution.top, (480 - 315) / 2);
    // The Alt+C button lies beyond the right edge.
    EXPECT_EQ(it.altC.left, 10305 + 7500);
    EXPECT_GT(it.altC.left, 12210);
}

TEST(BrowserToolbarLayout, NarrowWidths) {
    // Narrow but with room for the box: it shrinks and the row follows.
    const auto narrow = RowFor(8000);
    ExpectRow(narrow, {75, 630, 1185, 1740, 2720, 3275, 3830, 4805, 6095});
    EXPECT_EQ(narrow.scroll.right(), 8000 - 210);
    // Too narrow: the box keeps its previous width and the row runs past
    // the right edge.
    const auto tooNarrow = RowFor(6000, RowFor(12210));
    ExpectRow(tooNarrow, {75, 630, 1185, 1740, 6930, 7485, 8040, 9015, 10305});
    EXPECT_GT(tooNarrow.scroll.right(), 6000);
    // A wider capture bitmap and a taller combo move what follows them.
    ToolbarItems other;
    other.cam.width = 1200;
    other.resolution.height = 360;
    const auto moved = RowFor(12210, other);
    EXPECT_EQ(moved.resolution.left, 8040 + 1200 + 75);
    EXPECT_EQ(moved.resolution.top, 60);
}

TEST(BrowserResolution, WindowPlacement) {
    EXPECT_EQ(PlacementForResolution("800*600"), (ResolutionPlacement{0, 0, 808, 608}));
    EXPECT_EQ(PlacementForResolution("1024*768"), (ResolutionPlacement{0, 0, 1032, 776}));
    EXPECT_EQ(PlacementForResolution("1440*900"), (ResolutionPlacement{0, 0, 1448, 908}));
    for (const std::string text : {"分辨率", "", "800", "800*", "*600", "800x600", "a*b", "800*600*1", " 800*600",
                                   "800*600 ", "-800*600", "0*600", "800*0", "800*600px", "999999*600", "８００*600"})
        EXPECT_FALSE(PlacementForResolution(text)) << text;
}

}  // namespace
}  // namespace kw52
