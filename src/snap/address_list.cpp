/*
 * Yields capture addresses: first the command-line arguments, then the non-empty addresses of
 * lines read from a file or standard input. Open prepares the stream and a total count, and Next
 * hands out one address per call. ReadLine splits buffered bytes into lines of bounded length, and
 * ReadMore fills that buffer with an asynchronous read while the main loop keeps turning. A read
 * error is left in error_ and ends the list.
 */
#include "snap/address_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/main_loop.h"
#include "snap/snap_options.h"

namespace kw52 {

namespace {

// The addresses in a regular file, counted a piece at a time with the
// list's own line ends (a line too long to be an address counts as one:
// reading it will fail).
std::optional<int> CountAddresses(const std::string& path) {
    // The "e" mode opens the file close-on-exec.
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (!file) return std::nullopt;
    int count = 0;
    std::string line;
    bool tooLong = false;
    const auto lineEnds = [&] {
        // Empty lines, such as the one a "\r\n" pair produces here, are not counted; a line marked
        // too long is.
        if (tooLong || !AddressOfLine(line).empty()) ++count;
        line.clear();
        tooLong = false;
    };
    char piece[16384];
    std::size_t length = 0;
    while ((length = std::fread(piece, 1, sizeof piece, file)) > 0)
        for (std::size_t i = 0; i < length; ++i) {
            if (piece[i] == '\n' || piece[i] == '\r') {
                lineEnds();
            } else if (!tooLong) {
                line += piece[i];
                if (line.size() > kMaxAddressLineBytes) {
                    tooLong = true;
                    line.clear();
                }
            }
        }
    // The last line may have no line end of its own.
    lineEnds();
    std::fclose(file);
    return count;
}

}  // namespace

AddressList::AddressList(std::vector<std::string> arguments, std::string input)
    : arguments_(std::move(arguments)), input_(std::move(input)) {}

AddressList::~AddressList() {
    if (stream_) g_object_unref(stream_);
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
        // A file that cannot be counted leaves a count of 0, arguments included.
        count_ = counted ? count_ + *counted : 0;
    } else {
        // Standard input and other non-regular inputs are not counted ahead, so count_ is 0.
        count_ = 0;
    }
    if (S_ISDIR(st.st_mode)) {
        if (fd != STDIN_FILENO) ::close(fd);
        return Fail(ErrorKind::BadInput, "cannot read " + input_ + ": it is a folder");
    }
    // The stream closes the descriptor it was given, except for standard input.
    stream_ = g_unix_input_stream_new(fd, fd != STDIN_FILENO);
    return Done{};
}

std::optional<std::string> AddressList::Next() {
    // All arguments are given out before any line of the input.
    if (nextArgument_ < arguments_.size()) return arguments_[nextArgument_++];
    while (stream_) {
        const auto line = ReadLine();
        if (!line) {
            // At end of input or on a read error the stream is released, so later calls return
            // nullopt at once.
            g_object_unref(stream_);
            stream_ = nullptr;
            break;
        }
        if (std::string address = AddressOfLine(*line); !address.empty()) return address;
    }
    return std::nullopt;
}

// A line ends at "\n", "\r\n" or "\r" (a "\r\n" cut between two reads
// gives one empty line more, which holds no address).
std::optional<std::string> AddressList::ReadLine() {
    for (;;) {
        const auto end = pending_.find_first_of("\r\n");
        // Example: pending "a\r\nb" gives end 1, the line "a" and after 3, which leaves "b"
        // pending.
        if (end <= kMaxAddressLineBytes) {  // npos, none found, is past any limit
            std::string line = pending_.substr(0, end);
            const std::size_t after =
                end + (pending_[end] == '\r' && end + 1 < pending_.size() && pending_[end + 1] == '\n' ? 2 : 1);
            pending_.erase(0, after);
            ++lineNumber_;
            return line;
        }
        // With no line end within the limit and more than the limit buffered, the line is too long
        // to be an address, and reading stops with error_ set.
        if (pending_.size() > kMaxAddressLineBytes) {
            error_ = "cannot read " + (input_ == "-" ? std::string("standard input") : input_) + ": line " +
                     std::to_string(lineNumber_ + 1) + " is longer than " + std::to_string(kMaxAddressLineBytes) +
                     " bytes";
            pending_.clear();
            return std::nullopt;
        }
        if (!ReadMore()) {
            if (pending_.empty()) return std::nullopt;
            ++lineNumber_;
            // Bytes left without a line end, once nothing more can be read, form the last line.
            return std::exchange(pending_, std::string());
        }
    }
}

bool AddressList::ReadMore() {
    // Read without blocking the main loop: a slow producer on standard
    // input must not hold the pages being captured meanwhile.
    struct Read {
        bool done = false;
        char bytes[16384];
        gssize length = 0;
        std::string error;
    };
    auto read = std::make_shared<Read>();
    // The heap copy of the shared pointer is the callback's data; it keeps the Read alive until
    // the callback has run, and the callback frees it.
    auto* keep = new std::shared_ptr<Read>(read);
    g_input_stream_read_async(
        stream_, read->bytes, sizeof read->bytes, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Read>> holder(static_cast<std::shared_ptr<Read>*>(data));
            Read& read = **holder;
            GError* error = nullptr;
            read.length = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
            if (error) read.error = error->message;
            g_clear_error(&error);
            read.done = true;
        },
        keep);
    // Other main-loop events, such as page captures, are handled while this waits for the
    // callback.
    TurnMainLoopUntil([&] { return read->done; });
    if (!read->error.empty()) {
        error_ = "cannot read " + (input_ == "-" ? std::string("standard input") : input_) + ": " + read->error;
        return false;
    }
    // A length of 0 is the end of the stream.
    if (read->length <= 0) return false;
    pending_.append(read->bytes, static_cast<std::size_t>(read->length));
    return true;
}

}  // namespace kw52
