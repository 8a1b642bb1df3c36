#include "update/update_window.h"

#include <unistd.h>

#include <cstdlib>

#include "net/download_file.h"
#include "net/http_get.h"
#include "platform/instance_list.h"
#include "platform/message_box.h"
#include "platform/units.h"
#include "system/program_end.h"
#include "system/site_endpoints.h"
#include "system/system_helpers.h"
#include "system/version.h"
#include "system/window_openers.h"
#include "update/hand_over.h"
#include "update/update_sequence.h"

namespace kw52 {

std::string UpdateWindow::Action;

namespace {

InstanceList<UpdateWindow> g_window;

constexpr int kClientWidth = 7755, kClientHeight = 3090;  // twips

constexpr const char* kStyle = R"CSS(
#updatewindow { background-color: #ffffff; }
#updatewindow button { min-height: 0; min-width: 0; padding: 0 4px; background-image: none;
                       background-color: #ffffff; }
#updatewindow textview, #updatewindow textview text { background-color: #ffffff; }
)CSS";

std::string ProgramFile() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string("kw52");
}

std::string WorkFolder() {
    if (auto work = GetWorkPath()) return std::move(work.value());
    // The downloads then fail to be written, and the log says so.
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/KW52";
}

}  // namespace

UpdateWindow& ShowUpdate(const std::string& action) {
    if (action == "update") UpdateWindow::Action = action;
    // An open window is only brought forward, no run starts. In automatic
    // mode the run belongs to a new window's loading: it comes on view once
    // the run has stopped (the user first sees the question).
    return g_window.Present([] { return new UpdateWindow(); },
                            [](UpdateWindow& made) {
                                if (UpdateWindow::Action == "update") made.RunUpdate();
                            });
}

UpdateWindow* CurrentUpdateWindow() { return g_window.Open(); }

UpdateWindow::UpdateWindow() {
    OpenFixedSize({"updatewindow", "自动更新", kStyle, kClientWidth, kClientHeight}, layout_);
    Place(autoCheckButton, 120, 120, 3495, 495);
    Place(manualCheckButton, 3600, 120, 3975, 495);
    // Lines wrap; a log longer than the box scrolls, and the run's own lines
    // keep its last line on view.
    logFrame_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    logFrame_.set_overlay_scrolling(false);  // a bar always on view, not one shown on hover
    logFrame_.set_shadow_type(Gtk::SHADOW_IN);
    logFrame_.add(logBox);
    Place(logFrame_, 120, 720, 7455, 2295);
    logBox.set_wrap_mode(Gtk::WRAP_CHAR);
    logBox.set_editable(true);
    logBox.get_buffer()->signal_insert().connect(sigc::mem_fun(*this, &UpdateWindow::OnLogInsert), false);
    autoCheckButton.signal_clicked().connect(sigc::mem_fun(*this, &UpdateWindow::RunUpdate));
    manualCheckButton.signal_clicked().connect(sigc::mem_fun(*this, &UpdateWindow::OpenCheckPage));
    layout_.show_all();
}

UpdateWindow::~UpdateWindow() = default;

void UpdateWindow::OnLogInsert(const Gtk::TextBuffer::iterator&, const Glib::ustring& text, int) {
    // Typing stops at the box's maximum length; the run's own lines do not.
    if (logging_) return;
    if (logBox.get_buffer()->get_char_count() + static_cast<int>(text.size()) > kLogMaxLength)
        g_signal_stop_emission_by_name(logBox.get_buffer()->gobj(), "insert-text");
}

void UpdateWindow::ShowLogEnd() {
    auto buffer = logBox.get_buffer();
    if (!logEnd_) logEnd_ = buffer->create_mark(buffer->end(), false);
    buffer->move_mark(logEnd_, buffer->end());
    // Scrolled once the new text has been laid out.
    logBox.scroll_to(logEnd_);
}

std::string UpdateWindow::LogText() const { return logBox.get_buffer()->get_text(); }

void UpdateWindow::OpenCheckPage() { OpenBrowser(ManualUpdateCheckUrl()); }

namespace {

// Both buttons are off while a run is under way: a second run would start
// inside the first one's waits (clearing its log, removing the files it
// downloads). They come back when the run stops, unless the window closed.
class ButtonsOff {
public:
    ButtonsOff(Gtk::Widget& first, Gtk::Widget& second, bool& running, const WindowLife::Busy& busy)
        : first_(first), second_(second), running_(running), busy_(busy) {
        running_ = true;
        first_.set_sensitive(false);
        second_.set_sensitive(false);
    }
    ~ButtonsOff() {
        running_ = false;
        if (busy_.Closing()) return;
        first_.set_sensitive(true);
        second_.set_sensitive(true);
    }
    ButtonsOff(const ButtonsOff&) = delete;
    ButtonsOff& operator=(const ButtonsOff&) = delete;

private:
    Gtk::Widget &first_, &second_;
    bool& running_;
    const WindowLife::Busy& busy_;
};

}  // namespace

void UpdateWindow::RunUpdate() {
    if (Closing() || running_) return;
    WindowLife::Busy busy = Life().EnterWait();
    const ButtonsOff buttonsOff(autoCheckButton, manualCheckButton, running_, busy);
    // Closing the window cancels this: the fetch under way ends at once.
    GCancellable* cancellable = Cancellable();
    const std::string keyText = UpdatePublicKey();
    const auto key = DecodePublicKey(keyText);
    const UpdateFiles files = UpdateFilesFor(WorkFolder(), ProgramFile());

    UpdateSteps steps;
    steps.key = UpdateKeyOf(keyText);
    steps.clearLog = [this] { logBox.get_buffer()->set_text(""); };
    steps.append = [this](const std::string& text) {
        auto buffer = logBox.get_buffer();
        logging_ = true;
        buffer->insert(buffer->end(), text);
        logging_ = false;
        ShowLogEnd();
    };
    steps.check = [cancellable](const std::string& url) { return HttpGet(url, false, cancellable); };
    steps.download = [&](const std::string& url, const std::string& path) -> Status {
        // The run stops before any download without a usable key; should one
        // come here all the same, nothing is kept.
        if (!key) {
            ::unlink(path.c_str());
            return Fail(ErrorKind::Unverified, "no key to verify the download with");
        }
        return DownloadFile(url, path, *key, cancellable);
    };
    steps.confirm = [this] {
        return ShowMessageBox("升级程序将退出本程序，现在就要升级吗？", "更新确认", MsgIcon::None, MsgButtons::YesNo,
                              get_visible() ? this : nullptr) == MsgResult::Yes;
    };
    steps.handOver = [](const std::string& script) {
        if (!StartUpdateScript(script)) return false;
        EndProgramForUpdate();
        return true;
    };
    steps.closing = [&busy] { return busy.Closing(); };
    RunUpdateSequence(VersionText(), AutoUpdateCheckUrl(), files, steps);
}

}  // namespace kw52
