#include "net/download_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "net/fetch_stream.h"

namespace kw52 {

namespace {

// A signature file is 88 characters of base64 and perhaps a line break.
constexpr std::size_t kMaxSignatureText = 1024;

bool IsSuccess(unsigned status) { return status >= 200 && status < 300; }

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The temporary file beside the target; removed on destruction unless kept.
struct PartFile {
    std::string path;
    int fd = -1;
    explicit PartFile(const std::string& target) {
        std::vector<char> name(target.begin(), target.end());
        const std::string suffix = ".part-XXXXXX";
        name.insert(name.end(), suffix.begin(), suffix.end());
        name.push_back('\0');
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) path = name.data();
    }
    ~PartFile() {
        if (fd >= 0) ::close(fd);
        if (!path.empty()) ::unlink(path.c_str());
    }
};

}  // namespace

DownloadSettings& DownloadConfig() {
    static DownloadSettings settings;
    return settings;
}

DownloadOutcome DownloadFile(const std::string& address, const std::string& path, const PublicKey& key,
                             const std::function<bool()>& stop) {
    const int limitMs = DownloadConfig().limitMs;
    ::unlink(path.c_str());

    PartFile part(path);
    if (part.fd < 0) return DownloadOutcome::FetchFailed;
    bool writeFailed = false;
    StreamedAnswer body = FetchStream(
        address, limitMs,
        [&](const char* data, std::size_t size) {
            if (!WriteAll(part.fd, data, size)) writeFailed = true;
            return !writeFailed;
        },
        stop);
    if (body.outcome == StreamedAnswer::Outcome::Stopped) return DownloadOutcome::Stopped;
    if (!body.complete() || !IsSuccess(body.status) || writeFailed) return DownloadOutcome::FetchFailed;
    if (::fsync(part.fd) != 0) return DownloadOutcome::FetchFailed;

    std::string signatureText;
    StreamedAnswer sig = FetchStream(
        address + ".sig", limitMs,
        [&](const char* data, std::size_t size) {
            if (size > kMaxSignatureText - signatureText.size()) return false;
            signatureText.append(data, size);
            return true;
        },
        stop);
    if (sig.outcome == StreamedAnswer::Outcome::Stopped) return DownloadOutcome::Stopped;
    if (!sig.complete() || !IsSuccess(sig.status)) return DownloadOutcome::BadSignature;
    const auto signature = DecodeSignature(signatureText);
    // The bytes checked are the ones on disk, which are the ones kept.
    if (!signature || !VerifyFileSignature(part.path, *signature, key)) return DownloadOutcome::BadSignature;
    if (stop && stop()) return DownloadOutcome::Stopped;

    if (::close(part.fd) != 0) {
        part.fd = -1;
        return DownloadOutcome::FetchFailed;
    }
    part.fd = -1;
    if (std::rename(part.path.c_str(), path.c_str()) != 0) return DownloadOutcome::FetchFailed;
    part.path.clear();  // kept under its final name
    SyncFolder(FolderOf(path));
    return DownloadOutcome::Saved;
}

}  // namespace kw52
