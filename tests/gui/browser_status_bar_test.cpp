// The browser window's status bar: two parts along the window's bottom
// edge, part 0's right edge fixed at creation, texts per part, and calls
// made before the bar exists.
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/window.h>

#include "browser/status_bar.h"
#include "platform/main_loop.h"

namespace kw52 {
namespace {

struct Span {
    int x, width;
    bool operator==(const Span&) const = default;
};

class BrowserStatusBar : public testing::Test {
protected:
    void SetUp() override {
        window_.set_default_size(800, 200);
        window_.add(column_);
        column_.pack_start(page_, Gtk::PACK_EXPAND_WIDGET);
        window_.show_all();
        ASSERT_TRUE(TurnMainLoopUntil([&] { return window_.get_mapped(); }, 5000));
    }
    Span SpanOf(int part) {
        int x = 0, y = 0;
        handle_->PartWidget(part).translate_coordinates(*handle_, 0, 0, x, y);
        return {x, handle_->PartWidget(part).get_allocated_width()};
    }
    bool Resized(int width) {
        window_.resize(width, 200);
        return TurnMainLoopUntil([&] { return handle_->get_allocated_width() == width; }, 5000);
    }

    Gtk::Window window_;
    Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
    Gtk::DrawingArea page_;
    StatusBarHandle handle_ = nullptr;
};

TEST_F(BrowserStatusBar, TwoPartsWithAFixedFirstEdge) {
    // Before the bar exists: nothing happens and nothing fails.
    SizeStatusBar(handle_);
    SetStatusText(handle_, 0, "ignored");
    EXPECT_EQ(handle_, nullptr);

    ASSERT_TRUE(CreateStatusBar(column_, 8197, handle_, "", 800 - 300));
    ASSERT_NE(handle_, nullptr);
    EXPECT_EQ(handle_->get_name(), "status-8197");
    SetStatusText(handle_, 0, "http://127.0.0.1/next.html");
    SetStatusText(handle_, 1, "Alt+C 可以帮助您截出鼠标经过的网页效果，试试吧!");
    SetStatusText(handle_, 2, "no such part");
    EXPECT_EQ(handle_->Text(0), "http://127.0.0.1/next.html");
    EXPECT_EQ(handle_->Text(1), "Alt+C 可以帮助您截出鼠标经过的网页效果，试试吧!");

    // Along the bottom edge, 20 pixels high, as wide as the window.
    ASSERT_TRUE(TurnMainLoopUntil([&] { return handle_->get_allocated_width() == 800; }, 5000));
    int x = 0, y = 0;
    handle_->translate_coordinates(window_, 0, 0, x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 200 - 20);
    EXPECT_EQ(handle_->get_allocated_height(), 20);
    EXPECT_EQ(SpanOf(0), (Span{0, 500}));
    EXPECT_EQ(SpanOf(1), (Span{500, 300}));

    // Wider: part 1 grows, part 0 keeps its edge.
    ASSERT_TRUE(Resized(1200));
    SizeStatusBar(handle_);
    ASSERT_TRUE(TurnMainLoopUntil([&] { return SpanOf(1).width == 700; }, 5000));
    EXPECT_EQ(SpanOf(0), (Span{0, 500}));
    EXPECT_TRUE(handle_->PartVisible(1));
    // Narrower than part 0's edge: part 0 alone, cut at the window's edge.
    ASSERT_TRUE(Resized(400));
    ASSERT_TRUE(TurnMainLoopUntil([&] { return SpanOf(0).width == 400; }, 5000));
    EXPECT_TRUE(handle_->PartVisible(0));
    EXPECT_FALSE(handle_->PartVisible(1));
    EXPECT_EQ(window_.get_width(), 400);
    // And back.
    ASSERT_TRUE(Resized(900));
    ASSERT_TRUE(TurnMainLoopUntil([&] { return handle_->PartVisible(1) && SpanOf(1).width == 400; }, 5000));
    EXPECT_EQ(handle_->Text(1), "Alt+C 可以帮助您截出鼠标经过的网页效果，试试吧!");
}

}  // namespace
}  // namespace kw52
