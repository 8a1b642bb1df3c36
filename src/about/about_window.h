// The About window ("关于览拾"): the fixed text about the program, a link to
// the site's about page, and the account binding, whose request a browser
// out of view sends with the cookies of the browser windows (where the user
// logs in to the member centre). There is one at a time.
#pragma once

#include <string>

#include <gtkmm/button.h>
#include <gtkmm/fixed.h>
#include <gtkmm/offscreenwindow.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include "platform/program_window.h"
#include "platform/web_browser.h"

namespace kw52 {

class About : public ProgramWindow {
public:
    About();
    ~About() override;

    // "转到览拾官方网站".
    void OpenAboutPage();
    // "账号绑定": sends the request; the answer comes as a completed document.
    void BindAccount();
    // The check number for a disk ID text.
    static std::string GetCheckNum(const std::string& diskID);

    std::string Text() const;

    Gtk::TextView aboutText;
    Gtk::Button siteButton{"转到览拾官方网站"}, bindButton{"账号绑定"};
    WebBrowser bindingBrowser;

private:
    void OnDocumentComplete(const std::string& url);

    Gtk::Fixed layout_;
    Gtk::ScrolledWindow textFrame_;
    Gtk::OffscreenWindow offscreen_;  // bindingBrowser is out of sight
};

// Shows the one About window, loading it when it is not open; an open one
// is brought forward without being loaded again.
About& ShowAbout();
About* CurrentAbout();

}  // namespace kw52
