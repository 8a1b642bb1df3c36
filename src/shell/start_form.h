// The launcher: a borderless window with the site's start page above the
// button strip, dragged by its background and closed with a small close
// image. Closing it (unloading it) leaves the program running in the tray.
#pragma once

#include <memory>
#include <string>

#include <gdkmm/pixbuf.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/fixed.h>
#include <gtkmm/image.h>
#include <gtkmm/layout.h>

#include "platform/program_window.h"
#include "shell/launcher_strip.h"

namespace kw52 {

class WebBrowser;

class StartForm : public ProgramWindow {
public:
    // Geometry in twips.
    static constexpr int kWidth = 7260, kHeight = 4500;
    static constexpr int kStripLeft = 120, kStripTop = 3720, kStripWidth = 3735, kStripHeight = 705;
    static constexpr int kCloseLeft = 6720, kCloseTop = 105;
    static constexpr int kFrameLeft = 120, kFrameTop = 480, kFrameWidth = 7065, kFrameHeight = 3255;

    // Shows the launcher, loading it first (start-up sequence) when it is
    // not loaded.
    static StartForm& Show();
    // The launcher, loaded hidden when it is not loaded.
    static StartForm& Load();
    // The loaded launcher, or nullptr.
    static StartForm* Current();
    // The launcher's icon (the program icon); loads the launcher hidden when
    // it is not loaded.
    static Glib::RefPtr<Gdk::Pixbuf> LauncherIcon();

    ~StartForm() override;

    // The close action (also the window manager's close): the tray's welcome
    // balloon, the start page stopped, the window unloaded (destroyed once
    // what runs has unwound).
    void CloseAction();

    LauncherStrip& Strip() { return strip_; }
    WebBrowser& Browser() { return *browser_; }
    Gtk::EventBox& CloseBox() { return closeBox_; }
    std::string CloseBitmap() const { return closeBitmap_; }
    // Where the load placed the window (pixels).
    int LoadedX() const { return loadedX_; }
    int LoadedY() const { return loadedY_; }

    // The welcome balloon's text: "欢迎使用览拾(" + domain + ")！".
    static std::string WelcomeText();

private:
    StartForm();
    void StartUp();
    void OnBrowserButton();
    void OnQuickSnapshotButton();
    void OnUpdateButton();
    void OnMemberCentreButton();
    bool OnBackgroundDraw(const Cairo::RefPtr<Cairo::Context>& cr);
    bool OnMotion(GdkEventMotion* event);
    void SetCloseBitmap(const std::string& name);
    void OnClosing();

    Glib::RefPtr<Gdk::Pixbuf> background_;
    Gtk::Fixed fixed_;
    Gtk::Layout frame_;
    std::unique_ptr<WebBrowser> browser_;
    LauncherStrip strip_;
    Gtk::EventBox closeBox_;
    Gtk::Image closeImage_;
    std::string closeBitmap_;
    bool closePressed_ = false;
    int loadedX_ = 0, loadedY_ = 0;
};

}  // namespace kw52
