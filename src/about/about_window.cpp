#include "about/about_window.h"

#include "about/about_text.h"
#include "about/check_number.h"
#include "platform/instance_list.h"
#include "platform/message_box.h"
#include "platform/units.h"
#include "system/disk_id.h"
#include "system/site_endpoints.h"
#include "system/window_openers.h"

namespace kw52 {

namespace {

InstanceList<About> g_about;

constexpr int kClientWidth = 5520, kClientHeight = 5040;  // twips
constexpr int kBrowserWidth = 735, kBrowserHeight = 375;

constexpr const char* kStyle = R"CSS(
#aboutwindow { background-color: #ffffff; }
#aboutwindow textview, #aboutwindow textview text { background-color: #ffffff; font-size: 9pt; }
#aboutwindow button { min-height: 0; min-width: 0; padding: 0 2px; background-image: none;
                      background-color: #80ff80; }
#aboutwindow button label { font-family: "SimSun", "宋体", "Noto Serif CJK SC", serif; font-size: 9pt;
                            text-decoration-line: underline; }
)CSS";

}  // namespace

About& ShowAbout() {
    return g_about.Present([] { return new About(); });
}

About* CurrentAbout() { return g_about.Open(); }

std::string About::GetCheckNum(const std::string& diskID) { return CheckNumberText(diskID); }

About::About() {
    // With the launcher's icon: the program icon.
    OpenFixedSize({"aboutwindow", "关于览拾", kStyle, kClientWidth, kClientHeight}, layout_);

    // The text is longer than the box: it scrolls, with a bar.
    textFrame_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    textFrame_.set_overlay_scrolling(false);  // a bar always on view, not one shown on hover
    textFrame_.set_shadow_type(Gtk::SHADOW_IN);
    textFrame_.add(aboutText);
    aboutText.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    // Read, selected and copied, never changed.
    aboutText.set_editable(false);
    aboutText.get_buffer()->set_text(AboutText(SiteDomain()));
    Place(textFrame_, 120, 120, 5295, 4335);
    Place(siteButton, 120, 4560, 1935, 375);
    Place(bindButton, 3360, 4560, 2055, 375);

    // The browser that carries the binding request is never on view.
    offscreen_.add(bindingBrowser.widget());
    offscreen_.show_all();
    bindingBrowser.RequestViewSize(TwipsToPx(kBrowserWidth), TwipsToPx(kBrowserHeight));
    bindingBrowser.SetSilent(true);
    bindingBrowser.SetCancellable(Cancellable());
    bindingBrowser.newWindowHandler = nullptr;
    bindingBrowser.signalDocumentComplete.connect(sigc::mem_fun(*this, &About::OnDocumentComplete));
    // Closing discards the window with its browser; the next opening loads
    // it afresh. An answer being read or a message box on view unwinds first.
    Life().signalClosing.connect([this] { bindingBrowser.Stop(); });

    siteButton.signal_clicked().connect(sigc::mem_fun(*this, &About::OpenAboutPage));
    bindButton.signal_clicked().connect(sigc::mem_fun(*this, &About::BindAccount));
    layout_.show_all();
    bindingBrowser.Navigate("about:blank");
}

About::~About() = default;

std::string About::Text() const { return aboutText.get_buffer()->get_text(); }

void About::OpenAboutPage() { OpenBrowser(AboutPageUrl()); }

void About::BindAccount() {
    if (Closing()) return;
    const std::string diskID = GetDiskID();
    bindingBrowser.Navigate(AccountBindingUrl(diskID, GetCheckNum(diskID)));
}

void About::OnDocumentComplete(const std::string& url) {
    if (Closing()) return;
    if (url.find(SiteAddress() + "/Member/do.php") == std::string::npos) return;
    WindowLife::Busy busy = Life().EnterWait();
    const auto body = bindingBrowser.EvaluateScript("document.body ? document.body.innerHTML : null");
    if (busy.Closing()) return;
    if (const auto message = BindingMessage(body))
        ShowMessageBox(*message, "KW52", MsgIcon::None, MsgButtons::Ok, this);
}

}  // namespace kw52
