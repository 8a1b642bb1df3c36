// The update window ("自动更新"): "自动检测更新" runs the check-and-update
// sequence with its log in the window; "手动检测更新" opens the site's check
// page in a browser window. There is one at a time.
#pragma once

#include <string>

#include <gtkmm/button.h>
#include <gtkmm/fixed.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include "platform/program_window.h"

namespace kw52 {

class UpdateWindow : public ProgramWindow {
public:
    UpdateWindow();
    ~UpdateWindow() override;

    // "自动检测更新": the whole run; returns when it has stopped. Both
    // buttons are off meanwhile, and a call during a run does nothing.
    void RunUpdate();
    // "手动检测更新".
    void OpenCheckPage();

    // What the user may type into the log box, in characters.
    static constexpr int kLogMaxLength = 36000;

    // The log as it stands.
    std::string LogText() const;

    Gtk::Button autoCheckButton{"自动检测更新"}, manualCheckButton{"手动检测更新"};
    Gtk::TextView logBox;

    // Set by the tray menu's question ("update"); never cleared, so every
    // later opening of the window runs the update at once.
    static std::string Action;

private:
    void ShowLogEnd();
    void OnLogInsert(const Gtk::TextBuffer::iterator& at, const Glib::ustring& text, int bytes);

    Gtk::Fixed layout_;
    Gtk::ScrolledWindow logFrame_;
    Glib::RefPtr<Gtk::TextMark> logEnd_;
    bool logging_ = false;  // the run writes the log: not held to the typing limit
    bool running_ = false;  // an update run is under way
};

// Shows the one update window. `action` "update" sets Action first; a window
// that is not open yet is then loaded with the run at once (it becomes
// visible when the run stops); an open one is only brought forward.
UpdateWindow& ShowUpdate(const std::string& action);
// The open window, or nullptr.
UpdateWindow* CurrentUpdateWindow();

}  // namespace kw52
