#include "snap/manifest.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace kw52 {

std::string ManifestLine(const std::string& address, const std::string& file, const JobResult& result,
                         const JobFacts& facts) {
    nlohmann::ordered_json line = {{"address", address}, {"file", file}, {"status", result.ok() ? "ok" : "failed"}};
    if (result.ok()) {
        const PageWritten& page = result.value();
        line["width"] = page.width;
        line["height"] = page.height;
        line["bytes"] = page.bytes;
        if (!page.wentOnTo.empty()) line["went_on_to"] = page.wentOnTo;
        if (!page.notes.empty()) line["notes"] = page.notes;
    } else {
        line["error"] = result.error().message;
    }
    line["seconds"] = std::round(facts.seconds * 1000) / 1000;
    if (facts.httpStatus > 0) line["http_status"] = facts.httpStatus;
    // Connections the address policy kept out of the picture.
    if (facts.refused > 0) line["refused_connections"] = facts.refused;
    // Text that is not UTF-8 (a file name in another encoding) is replaced,
    // not refused: the line is still written.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::set<std::string>> WrittenInManifest(const std::string& path) {
    std::set<std::string> written;
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (!file) {
        if (errno == ENOENT) return written;
        return Fail(ErrorKind::BadInput, "cannot read " + path + ": " + std::strerror(errno));
    }
    char* text = nullptr;
    std::size_t size = 0;
    ssize_t length;
    while ((length = getline(&text, &size, file)) >= 0) {
        const auto line = nlohmann::json::parse(text, text + length, nullptr, false);
        if (!line.is_object()) continue;
        const std::string status = line.value("status", ""), address = line.value("address", ""),
                          picture = line.value("file", "");
        if (status == "ok" && !address.empty() && !picture.empty() && access(picture.c_str(), F_OK) == 0)
            written.insert(address);
    }
    std::free(text);
    std::fclose(file);
    return written;
}

ManifestFile::~ManifestFile() {
    if (fd_ >= 0) ::close(fd_);
}

Status ManifestFile::Open(const std::string& path) {
    path_ = path;
    fd_ = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return Fail(ErrorKind::CannotWrite, "cannot write " + path + ": " + std::strerror(errno));
    // A line cut short by a killed run is ended, so the next record starts
    // on a line of its own.
    if (const off_t end = lseek(fd_, 0, SEEK_END); end > 0) {
        char last = '\n';
        if (pread(fd_, &last, 1, end - 1) == 1 && last != '\n') return Add("");
    }
    return Done{};
}

Status ManifestFile::Add(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Fail(ErrorKind::CannotWrite, "cannot write " + path_ + ": " + std::strerror(errno));
        written += static_cast<std::size_t>(n);
    }
    // On disk before the run goes on: a resumed run trusts it.
    fdatasync(fd_);
    return Done{};
}

}  // namespace kw52
