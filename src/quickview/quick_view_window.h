// The quick snapshot window's class, for the program and its tests.
#pragma once

#include <memory>
#include <string>

#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/entry.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/fixed.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/offscreenwindow.h>

#include "platform/picture.h"
#include "platform/program_window.h"
#include "platform/web_browser.h"
#include "quickview/quick_view.h"

namespace kw52 {

// The window lives by the program's window-life rule (WindowLife): closing
// it hides it and stops its work; it is destroyed once its capture, save or
// message box, whichever runs, has unwound.
class QuickView : public ProgramWindow {
public:
    QuickView();
    ~QuickView() override;

    // Handlers, named after the controls they belong to.
    void LoadAndCapture();  // "加载并拍照", Enter in the address box
    void CapturePage();     // "拍照(&V)", and the end of the countdown
    void Preview();         // "预览(&C)", double-click on the thumbnail
    void Save();            // "保存(&S)"
    void StopLoading();     // "停止(&X)"

    // The last capture (nullptr before the first one).
    std::shared_ptr<const Picture> capture() const { return capture_; }

    Gtk::Entry addressBox;
    Gtk::ComboBoxText resolutionBox{true}, delayBox{true};
    Gtk::CheckButton keepScrollbarCheck{"保留网页滚动条"}, raiseBottomCheck{"拉高截图底部"};
    Gtk::Button captureButton{"拍照(_V)", true}, previewButton{"预览(_C)", true}, saveButton{"保存(_S)", true},
        stopButton{"停止(_X)", true}, loadButton{"加载并拍照"}, browserViewButton{"截图浏览器查看"};
    Gtk::EventBox thumbnailFrame;
    Gtk::Image thumbnail;
    Gtk::Label statusLabel, pageStatus;
    WebBrowser hiddenBrowser;

private:
    void Build();
    void OnNavigateComplete();
    void OnDocumentComplete();
    bool OnTick();
    void ClearThumbnail();
    void ShowThumbnail(const Picture& picture);
    void RunCapture(int widthTwips, const WindowLife::Busy& busy);
    void UpdateButtons();
    void OnClosing();
    void OnNavigateError(const std::string& reason);
    bool PortRefused() const;

    Gtk::Fixed layout_;
    Gtk::Fixed frame_;  // inside thumbnailFrame: the placeholder and the thumbnail
    Gtk::Image placeholder_;
    Gtk::OffscreenWindow offscreen_;  // hosts the browser, never on view
    sigc::connection timer_;
    sigc::connection captureStart_;  // the capture at the end of the countdown
    // "拍照(&V)" is offered: at opening, and once a countdown has ended; not
    // from a new load or a stop until then, nor after a load that failed.
    bool captureOffered_ = true;
    std::string requested_;  // the address of the last load asked for
    long ticks_ = 0;
    long delaySeconds_ = 0;
    std::shared_ptr<Picture> capture_;  // the capture canvas
    int bitmapWrites_ = 0;              // preview bitmaps being written
};

}  // namespace kw52
