// Times the browser window's capture command to the file written, with the
// Save As dialog answered at once, for each page address given; prints one
// line per page: "<address> <seconds total> <seconds with the dialog open>
// <width>x<height> <seconds to the dialog> <seconds from the answer to the
// file written>".
//   kw52_bench_browser_window OUTPUT_FOLDER ADDRESS...
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <glib.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/main.h>
#include <gtkmm/messagedialog.h>

#include "browser/web_view.h"
#include "platform/main_loop.h"
#include "platform/message_box.h"
#include "platform/sound_player.h"

namespace {

using Clock = std::chrono::steady_clock;

// Converts a steady_clock duration to fractional seconds for the printed columns.
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    // Gtk::Main must exist before any widget is made. It takes its GTK options out of argc/argv,
    // so the count check below sees only the program's own arguments.
    Gtk::Main kit(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: kw52_bench_browser_window OUTPUT_FOLDER ADDRESS...\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    kw52::SetAudioSinkDescription("fakesink");
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string address = argv[i];
        // Each window is ended by Life().Close() at the end of its iteration rather than deleted
        // here.
        auto* window = new kw52::WebView();
        window->strUrl = address;
        bool complete = false;
        // The flag is captured by reference and set by the first completed document of any frame.
        window->browser().signalDocumentComplete.connect([&](const std::string&) { complete = true; });
        window->ShowWindow({kw52::WebViewPlace::Kind::At, 0, 0});
        if (!kw52::TurnMainLoopUntil([&] { return complete; }, 60000)) {
            std::fprintf(stderr, "%s: the page did not load\n", address.c_str());
            status = 1;
            continue;
        }
        // Files are numbered from the first address, so argv[2] gives window-1.png.
        const std::filesystem::path file = folder / ("window-" + std::to_string(i - 1) + ".png");
        // The file is removed first so that the existence check below proves this run wrote it.
        std::filesystem::remove(file);
        // The dialog is answered as soon as it is on screen and has taken
        // the name (its folder loads asynchronously and may retype it).
        struct Answer {
            std::filesystem::path file;
            // shown is when the dialog was first seen mapped; answered is when it was accepted.
            Clock::time_point shown{}, answered{};
            bool seen = false;
            // This is the timer's id. It is zeroed when the timer removes itself, so it is not
            // removed a second time after the capture.
            guint source = 0;
        } answer{file};
        // The timer polls all top-level windows every 5 ms for a mapped file chooser, because the
        // dialog runs inside the capture call.
        answer.source = g_timeout_add(5, [](gpointer data) -> gboolean {
            auto* a = static_cast<Answer*>(data);
            for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
                auto* dialog = dynamic_cast<Gtk::FileChooserDialog*>(w);
                if (!dialog || !dialog->get_mapped()) continue;
                if (!a->seen) {
                    a->seen = true;
                    a->shown = Clock::now();
                    dialog->set_current_folder(a->file.parent_path().string());
                }
                // This compares the full path. Until the dialog shows the target file, the name is
                // typed again and the timer polls once more.
                if (dialog->get_filename() != a->file.string()) {
                    dialog->set_current_name(a->file.filename().string());
                    return G_SOURCE_CONTINUE;
                }
                a->answered = Clock::now();
                a->source = 0;
                dialog->response(Gtk::RESPONSE_ACCEPT);
                return G_SOURCE_REMOVE;
            }
            return G_SOURCE_CONTINUE;
        }, &answer);
        Clock::time_point written{};
        std::string box;
        // The hook stamps the time the file was written, keeps the box's text and closes the box
        // with OK.
        sigc::connection boxes = kw52::SignalMessageBoxShown().connect([&](Gtk::MessageDialog& dialog) {
            written = Clock::now();
            box = dialog.property_text().get_value();
            dialog.response(Gtk::RESPONSE_OK);
        });
        const Clock::time_point start = Clock::now();
        // The results are read as soon as emit returns, so the save with its nested dialogs runs
        // inside this call.
        window->toolbar().WBECam.emit();
        boxes.disconnect();
        // A timer that never answered is removed here, since it holds a pointer to the stack
        // object `answer`.
        if (answer.source) g_source_remove(answer.source);
        const auto picture = window->lastCapture();
        // A save counts only if the box shows exactly the success text, a capture exists and the
        // file is on disk.
        if (box != "保存成功" || !picture || !std::filesystem::exists(file)) {
            std::fprintf(stderr, "%s: not saved (%s)\n", address.c_str(), box.c_str());
            status = 1;
        } else {
            std::printf("%s %.3f %.3f %dx%d %.3f %.3f\n", address.c_str(), Seconds(written - start),
                        Seconds(answer.answered - answer.shown), picture->width(), picture->height(),
                        Seconds(answer.shown - start), Seconds(written - answer.answered));
            std::fflush(stdout);
        }
        window->Life().Close();
        // This waits, with 30000 as the limit, until no browser window is left, so the next page
        // starts alone.
        kw52::TurnMainLoopUntil([] { return kw52::WebView::Windows().empty(); }, 30000);
    }
    return status;
}
