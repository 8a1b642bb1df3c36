#include "snap/address_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/main_loop.h"
#include "snap/snap_options.h"

namespace kw52 {

namespace {

// The addresses in a regular file, counted without holding them.
std::optional<int> CountAddresses(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (!file) return std::nullopt;
    int count = 0;
    char* line = nullptr;
    std::size_t size = 0;
    while (getline(&line, &size, file) >= 0)
        if (!AddressOfLine(line).empty()) ++count;
    std::free(line);
    std::fclose(file);
    return count;
}

}  // namespace

AddressList::AddressList(std::vector<std::string> arguments, std::string input)
    : arguments_(std::move(arguments)), input_(std::move(input)) {}

AddressList::~AddressList() {
    if (lines_) g_object_unref(lines_);
}

Status AddressList::Open() {
    count_ = static_cast<int>(arguments_.size());
    if (input_.empty()) return Done{};
    int fd = STDIN_FILENO;
    if (input_ != "-") {
        fd = ::open(input_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return Fail(ErrorKind::BadInput, "cannot read " + input_ + ": " + std::strerror(errno));
    }
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular && input_ != "-") {
        const auto counted = CountAddresses(input_);
        count_ = counted ? count_ + *counted : 0;
    } else {
        count_ = 0;
    }
    if (S_ISDIR(st.st_mode)) {
        if (fd != STDIN_FILENO) ::close(fd);
        return Fail(ErrorKind::BadInput, "cannot read " + input_ + ": it is a folder");
    }
    GInputStream* stream = g_unix_input_stream_new(fd, fd != STDIN_FILENO);
    lines_ = g_data_input_stream_new(stream);
    g_object_unref(stream);
    g_data_input_stream_set_newline_type(lines_, G_DATA_STREAM_NEWLINE_TYPE_ANY);
    return Done{};
}

std::optional<std::string> AddressList::Next() {
    if (nextArgument_ < arguments_.size()) return arguments_[nextArgument_++];
    while (lines_) {
        const auto line = ReadLine();
        if (!line) {
            g_object_unref(lines_);
            lines_ = nullptr;
            break;
        }
        if (std::string address = AddressOfLine(*line); !address.empty()) return address;
    }
    return std::nullopt;
}

std::optional<std::string> AddressList::ReadLine() {
    // Read without blocking the main loop: a slow producer on standard
    // input must not hold the pages being captured meanwhile.
    struct Read {
        bool done = false;
        std::optional<std::string> line;
        std::string error;
    };
    auto read = std::make_shared<Read>();
    auto* keep = new std::shared_ptr<Read>(read);
    g_data_input_stream_read_line_async(
        lines_, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Read>> holder(static_cast<std::shared_ptr<Read>*>(data));
            Read& read = **holder;
            GError* error = nullptr;
            gsize length = 0;
            char* text = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, &error);
            if (text) read.line = std::string(text, length);
            if (error) read.error = error->message;
            g_free(text);
            g_clear_error(&error);
            read.done = true;
        },
        keep);
    TurnMainLoopUntil([&] { return read->done; });
    if (!read->error.empty()) error_ = "cannot read " + (input_ == "-" ? std::string("standard input") : input_) +
                                       ": " + read->error;
    return read->line;
}

}  // namespace kw52
