// Shared pieces of the GUI tests: a private home folder, the site fixture
// the program points at, waits that keep the main loop turning, and a
// browser hosted out of view.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <gtkmm/offscreenwindow.h>

#include "platform/main_loop.h"
#include "platform/web_browser.h"
#include "site_fixture.h"
#include "temp_folder.h"
#include "widget_gone.h"

namespace kw52::test {

// A fresh $HOME for the test and KW52_SITE pointing at a running site fixture.
class GuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("HOME", home_.path().c_str(), 1);
        site_ = std::make_unique<SiteFixture>();
        setenv("KW52_SITE", site_->address().c_str(), 1);
    }
    void TearDown() override {
        TurnMainLoopPending();
        site_.reset();
    }

    SiteFixture& site() { return *site_; }
    std::string home() const { return home_.path(); }
    std::string workFolder() const { return home_ / "KW52"; }

private:
    TempFolder home_;
    std::unique_ptr<SiteFixture> site_;
};

// Turns the main loop until `done` holds; fails the test after `ms`.
inline bool WaitFor(const std::function<bool()>& done, int ms = 30000) { return TurnMainLoopUntil(done, ms); }

// A browser in a window that is never shown on screen, sized like a view.
struct HiddenBrowser {
    HiddenBrowser(int width, int height) {
        window.add(browser.widget());
        window.show_all();
        EXPECT_TRUE(browser.SetViewSize(width, height).ok()) << "the hidden browser was not sized";
    }
    // Loads `url` and waits until the document has completed.
    bool Load(const std::string& url) {
        bool complete = false;
        sigc::connection connection =
            browser.signalDocumentComplete.connect([&](const std::string&) { complete = true; });
        browser.Navigate(url);
        const bool ok = WaitFor([&] { return complete; });
        connection.disconnect();
        return ok;
    }
    WebBrowser browser;
    Gtk::OffscreenWindow window;
};

}  // namespace kw52::test
