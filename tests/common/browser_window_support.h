// Shared pieces of the browser window tests: a window opened on an address
// and waited for, the Save As dialog and message boxes answered as a user
// would, and the shutter sound heard through a fake audio sink.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <glib.h>
#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/messagedialog.h>

#include "browser/web_view.h"
#include "platform/main_loop.h"
#include "platform/message_box.h"
#include "platform/sound_player.h"

namespace kw52::test {

// Opens a browser window on `url` and waits until its document completes.
inline WebView* OpenBrowserWindow(const std::string& url, const WebViewPlace& place = {}) {
    auto* window = new WebView();
    window->strUrl = url;
    bool complete = false;
    sigc::connection c = window->browser().signalDocumentComplete.connect([&](const std::string&) { complete = true; });
    window->ShowWindow(place);
    const bool ok = TurnMainLoopUntil([&] { return complete; }, 30000);
    c.disconnect();
    return ok ? window : nullptr;
}

// Closes every browser window and waits until they are gone.
inline void CloseBrowserWindows() {
    for (WebView* window : WebView::Windows()) window->Life().Close();
    TurnMainLoopUntil([] { return WebView::Windows().empty(); }, 30000);
}

// Answers every file dialog that opens: saves as `path` (its folder and
// name typed in), or cancels when `path` is empty.
class FileDialogAnswerer {
public:
    explicit FileDialogAnswerer(std::filesystem::path path) : path_(std::move(path)) {
        source_ = g_timeout_add(50, &FileDialogAnswerer::Poll, this);
    }
    ~FileDialogAnswerer() {
        if (source_) g_source_remove(source_);
    }
    int shown() const { return shown_; }
    const std::vector<std::string>& titles() const { return titles_; }
    const std::vector<std::string>& suggestedNames() const { return names_; }
    // The folder each dialog opened in, and its cancel and accept buttons'
    // labels ("取消(_C) 保存(_S)").
    const std::vector<std::string>& folders() const { return folders_; }
    const std::vector<std::string>& buttons() const { return buttons_; }

private:
    static gboolean Poll(gpointer data) {
        auto* self = static_cast<FileDialogAnswerer*>(data);
        for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
            auto* dialog = dynamic_cast<Gtk::FileChooserDialog*>(window);
            if (!dialog || !dialog->get_mapped() || dialog == self->answered_) continue;
            if (dialog != self->dialog_) {
                self->dialog_ = dialog;
                self->steady_ = 0;
                ++self->shown_;
                self->titles_.push_back(dialog->get_title());
                self->names_.push_back(dialog->get_current_name());
                std::string buttons;
                for (auto response : {Gtk::RESPONSE_CANCEL, Gtk::RESPONSE_ACCEPT})
                    if (auto* button = dynamic_cast<Gtk::Button*>(dialog->get_widget_for_response(response)))
                        buttons += (buttons.empty() ? "" : " ") + button->get_label();
                self->buttons_.push_back(buttons);
            }
            // The folder it opens in is known once loaded; only then is it
            // answered.
            if (self->folders_.size() < static_cast<std::size_t>(self->shown_)) {
                const std::string folder = dialog->get_current_folder();
                if (folder.empty()) return G_SOURCE_CONTINUE;
                self->folders_.push_back(folder);
                if (self->path_.empty()) {
                    self->answered_ = dialog;
                    dialog->response(Gtk::RESPONSE_CANCEL);
                    return G_SOURCE_CONTINUE;
                }
                dialog->set_current_folder(self->path_.parent_path().string());
            }
            // The folder loads asynchronously and may complete the typed
            // name: retype it until the dialog has named the file a while.
            if (dialog->get_filename() != self->path_.string()) {
                dialog->set_current_name(self->path_.filename().string());
                self->steady_ = 0;
                return G_SOURCE_CONTINUE;
            }
            if (++self->steady_ < 3) return G_SOURCE_CONTINUE;
            self->answered_ = dialog;
            dialog->response(Gtk::RESPONSE_ACCEPT);
        }
        return G_SOURCE_CONTINUE;
    }

    std::filesystem::path path_;
    guint source_ = 0;
    Gtk::FileChooserDialog* dialog_ = nullptr;
    Gtk::FileChooserDialog* answered_ = nullptr;
    int steady_ = 0, shown_ = 0;
    std::vector<std::string> titles_, names_, folders_, buttons_;
};

// Records every message box's text and answers it with OK.
class MessageBoxAnswerer {
public:
    MessageBoxAnswerer() {
        connection_ = SignalMessageBoxShown().connect([this](Gtk::MessageDialog& dialog) {
            texts.push_back(dialog.property_text().get_value());
            Gtk::MessageDialog* box = &dialog;
            Glib::signal_idle().connect_once([box] { box->response(Gtk::RESPONSE_OK); });
        });
    }
    ~MessageBoxAnswerer() { connection_.disconnect(); }
    std::vector<std::string> texts;

private:
    sigc::connection connection_;
};

// Plays every sound into a fake sink that keeps real time, and records
// each start (with whether `file` existed then) and each end.
class SoundRecorder {
public:
    explicit SoundRecorder(std::filesystem::path file = {}) : file_(std::move(file)) {
        SetAudioSinkDescription("fakesink sync=true");
        started_ = SignalSoundStarted().connect([this] {
            ++starts;
            if (!file_.empty() && std::filesystem::exists(file_)) fileExistedAtStart = true;
        });
        played_ = SignalSoundPlayed().connect([this](bool ok) { ok ? ++playedToEnd : ++failed; });
    }
    ~SoundRecorder() {
        started_.disconnect();
        played_.disconnect();
        SetAudioSinkDescription("autoaudiosink");
    }
    int starts = 0, playedToEnd = 0, failed = 0;
    bool fileExistedAtStart = false;

private:
    std::filesystem::path file_;
    sigc::connection started_, played_;
};

}  // namespace kw52::test
