#include "net/download_file.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <gio/gio.h>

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

Error Stopped() { return Fail(ErrorKind::Cancelled, "cancelled"); }

// A file that could not be written: a failed download like any other
// (LoadFailed), with the system's number.
Error CannotKeep(int number) {
    return Fail(ErrorKind::LoadFailed, std::string("the file could not be written: ") + std::strerror(number), number);
}

Error NotFetched(const StreamedAnswer& answer) {
    if (answer.complete()) return Fail(ErrorKind::LoadFailed, "HTTP " + std::to_string(answer.status));
    if (answer.outcome == StreamedAnswer::Outcome::TimedOut) return Fail(ErrorKind::LoadFailed, "no answer in time");
    return Fail(ErrorKind::LoadFailed, "the download failed");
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

std::optional<std::uint64_t> FreeBytesIn(const std::string& folder) {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) return std::nullopt;
    return std::uint64_t(fs.f_bavail) * std::uint64_t(fs.f_frsize);
}

DownloadSettings& DownloadConfig() {
    static DownloadSettings settings;
    return settings;
}

Status DownloadFile(const std::string& address, const std::string& path, const PublicKey& key,
                    GCancellable* cancellable) {
    const DownloadSettings& settings = DownloadConfig();
    const int limitMs = settings.limitMs;
    ::unlink(path.c_str());

    // The body may grow to the size limit or to the room on the disk less
    // the margin, whichever is less; room that cannot be measured leaves
    // the size limit (a full disk still fails the write).
    std::uint64_t room = settings.maxBytes;
    bool roomIsDisk = false;
    if (const auto free = settings.freeBytes ? settings.freeBytes(FolderOf(path)) : std::nullopt) {
        const std::uint64_t usable = *free > settings.freeMarginBytes ? *free - settings.freeMarginBytes : 0;
        if (usable < room) {
            room = usable;
            roomIsDisk = true;
        }
    }

    PartFile part(path);
    if (part.fd < 0) return CannotKeep(errno);
    std::uint64_t written = 0;
    bool writeFailed = false, overRoom = false, diskFull = false;
    int writeErrno = 0;
    StreamedAnswer body = FetchStream(
        address, limitMs,
        [&](const char* data, std::size_t size) {
            if (size > room - written) {
                overRoom = true;
                return false;
            }
            if (!WriteAll(part.fd, data, size)) {
                writeFailed = true;
                writeErrno = errno;
                diskFull = errno == ENOSPC || errno == EDQUOT;
                return false;
            }
            written += size;
            return true;
        },
        cancellable);
    if (body.outcome == StreamedAnswer::Outcome::Stopped) return Stopped();
    if (overRoom && !roomIsDisk)
        return Fail(ErrorKind::TooLarge, "the file is larger than " + std::to_string(settings.maxBytes) + " bytes");
    if (overRoom || diskFull) return Fail(ErrorKind::CannotWrite, "no room left for the file on the disk", ENOSPC);
    if (writeFailed) return CannotKeep(writeErrno);
    if (!body.complete() || !IsSuccess(body.status)) return NotFetched(body);
    if (::fsync(part.fd) != 0) return CannotKeep(errno);

    std::string signatureText;
    StreamedAnswer sig = FetchStream(
        address + ".sig", limitMs,
        [&](const char* data, std::size_t size) {
            if (size > kMaxSignatureText - signatureText.size()) return false;
            signatureText.append(data, size);
            return true;
        },
        cancellable);
    if (sig.outcome == StreamedAnswer::Outcome::Stopped) return Stopped();
    if (!sig.complete() || !IsSuccess(sig.status)) return Fail(ErrorKind::Unverified, "no signature for the file");
    const auto signature = DecodeSignature(signatureText);
    // The bytes checked are the ones on disk, which are the ones kept.
    if (!signature || !VerifyFileSignature(part.path, *signature, key))
        return Fail(ErrorKind::Unverified, "the file's signature does not match");
    if (cancellable && g_cancellable_is_cancelled(cancellable)) return Stopped();

    if (::close(part.fd) != 0) {
        part.fd = -1;
        return CannotKeep(errno);
    }
    part.fd = -1;
    if (std::rename(part.path.c_str(), path.c_str()) != 0) return CannotKeep(errno);
    part.path.clear();  // kept under its final name
    SyncFolder(FolderOf(path));
    return Done{};
}

}  // namespace kw52
