/*
 * Writes pictures to image files by encoding into a temporary file beside the target and renaming
 * it over the target only once complete. WriteImageFile checks the size against the format, then
 * WriteBeside creates a TemporaryFile, lets the encoder fill it through a buffered ImageOutput,
 * and commits it. EncodeImage and WriteEncodedImageFile split that work, so a file already encoded
 * can be copied into place later. A process-wide set of unfinished temporary paths, guarded by one
 * mutex, lets the exit remove them and refuse new writes. Failures come back as Error values:
 * errno codes for the system, WriteErrorNumber codes for the image.
 */
#include "capture/image_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <random>
#include <set>

#include "capture/bmp_writer.h"
#include "capture/webp_writer.h"
#include "capture/gif_writer.h"
#include "capture/jpeg_writer.h"
#include "capture/png_writer.h"
#include "capture/temporary_files.h"

namespace kw52 {

namespace {

// Lower-cases ASCII only, whatever the locale; other bytes, UTF-8 included, pass unchanged.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// 1 MiB: the buffer of each ImageOutput, and of CopyWholeFile's fallback copy.
constexpr std::size_t kOutputBuffer = 1 << 20;

// The temporary files being written now, so that the program's exit can
// remove those it does not wait for (it ends without unwinding the writers).
struct Unfinished {
    // Held around creation, rename and removal, so the exit either unlinks a temporary before its
    // rename (the rename then fails) or finds it already renamed and out of the set.
    std::mutex mutex;
    std::set<std::string> paths;
    bool abandoned = false;  // no new file is started
};
Unfinished& UnfinishedFiles() {
    // A function-local static, built on first use, so it exists whenever a writer or the exit
    // first asks for it.
    static Unfinished unfinished;
    return unfinished;
}

// Where a write to `path` lands: a symbolic link stays, and the file it
// names (through every further link) is replaced. An errno value when the
// links go round in circles.
int FollowLinks(const std::string& path, std::string& target) {
    // Relative link text is resolved against the link's own folder, not the current directory;
    // e.g. link a/b holding c leads to a/c.
    target = path;
    // After 40 hops the chain counts as a loop and ELOOP is returned.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info;
        // A path that does not exist or is not a link ends the walk without error; a missing
        // target is later created under that name.
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return 0;
        // readlink does not terminate its text, so the PATH_MAX buffer is cut to the returned
        // length.
        std::string link(PATH_MAX, '\0');
        const ssize_t length = ::readlink(target.c_str(), link.data(), link.size());
        if (length < 0) return errno;
        link.resize(std::size_t(length));
        const std::size_t slash = target.rfind('/');
        if (link.empty() || link[0] != '/')
            link = (slash == std::string::npos ? "" : target.substr(0, slash + 1)) + link;
        target = link;
    }
    return ELOOP;
}

// A temporary file beside the target, removed unless committed. Its name is
// short whatever the target's (".kw52-PID-BOOT-XXXXXX@HOST.tmp", which says
// whose it is): a target whose name is near the file system's limit can
// still be written. It takes the mode of
// the file it replaces.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& target) : asked_(target) {}
    ~TemporaryFile() {
        // Without a commit the temporary is closed, removed and dropped from both registries;
        // after a commit path_ is empty, so the renamed file is left alone.
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) {
            std::lock_guard lock(UnfinishedFiles().mutex);
            ::unlink(path_.c_str());
            UnfinishedFiles().paths.erase(path_);
            ForgetTemporaryFile(path_);
        }
    }

    // Creates the file; returns 0 or an errno value.
    int create() {
        // The target is resolved and examined before the lock is taken; only a regular file counts
        // as replaced, so a new file keeps the default mode.
        if (int number = FollowLinks(asked_, target_)) return number;
        struct stat existing;
        const bool replaces = ::stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
        const std::size_t slash = target_.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
        Unfinished& unfinished = UnfinishedFiles();
        std::lock_guard lock(unfinished.mutex);
        // Once the exit has abandoned writes, no new temporary is made.
        if (unfinished.abandoned) return ECANCELED;
        // One generator for the process, seeded on first use and drawn from only under the mutex;
        // the pid is mixed into the seed.
        static std::mt19937_64 random{std::random_device{}() ^ (std::uint64_t(::getpid()) << 32)};
        constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        // What processes killed before they could clean up left here goes first.
        RemoveLeftTemporaryFiles(folder);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string letters;
            // Six letters from 36 symbols; sizeof counts the terminating zero, hence the minus
            // one.
            for (int i = 0; i < 6; ++i) letters += kLetters[random() % (sizeof kLetters - 1)];
            const std::string candidate = folder + TemporaryFileName(letters);
            // 0666 less the umask, like any file the program creates.
            const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            // O_EXCL makes a name already taken fail with EEXIST, which only draws new letters;
            // any other error ends the attempts.
            if (fd >= 0) {
                fd_ = fd;
                path_ = candidate;
                unfinished.paths.insert(candidate);
                RegisterTemporaryFile(path_);
                // A file that is replaced keeps its permissions (a private 0600 stays private).
                if (replaces && ::fchmod(fd_, existing.st_mode & 07777) != 0) return errno;
                return 0;
            }
            if (errno != EEXIST) return errno;
        }
        // 100 collisions in a row give up with EEXIST.
        return EEXIST;
    }

    int fd() const { return fd_; }

    // Syncs, closes and renames the file over the target; returns 0 or an errno value.
    int commit() {
        // File systems that cannot sync (EINVAL, EROFS) are no failure; any other sync error keeps
        // the temporary for the destructor to remove.
        if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) return errno;
        const int fd = fd_;
        // fd_ is cleared before close, so the destructor never closes the descriptor again,
        // whatever close returns.
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) return errno;
        std::lock_guard lock(UnfinishedFiles().mutex);
        // A failed rename leaves path_ set, so the destructor removes the temporary and the target
        // stays as it was.
        if (::rename(path_.c_str(), target_.c_str()) != 0) return errno;
        UnfinishedFiles().paths.erase(path_);
        ForgetTemporaryFile(path_);
        path_.clear();
        return 0;
    }

private:
    std::string asked_;   // the path the caller named
    std::string target_;  // the file that is replaced: asked_ with its links followed
    std::string path_;
    int fd_ = -1;
};

// GIF's palette comes from the whole picture: rows still coming are gathered first.
Status EncodeGif(PictureRows& rows, ImageOutput& out) {
    // A picture held whole is passed on as it is; otherwise every row is copied into a new
    // Picture, and rows that end early give kErrorIncomplete.
    if (const Picture* whole = rows.whole()) return WriteGif(*whole, out);
    Picture gathered(rows.width(), rows.height());
    for (int y = 0; y < gathered.height(); ++y) {
        const uint32_t* row = rows.next();
        if (!row) return IncompleteRowsError();
        std::copy(row, row + gathered.width(), gathered.row(y));
    }
    return WriteGif(gathered, out);
}

Status Encode(PictureRows& rows, ImageFormat format, int quality, ImageOutput& out) {
    switch (format) {
        case ImageFormat::Png: return WritePng(rows, out);
        case ImageFormat::Jpeg: return WriteJpeg(rows, quality, out);
        case ImageFormat::Gif: return EncodeGif(rows, out);
        case ImageFormat::Bmp: return WriteBmp(rows, out);
        case ImageFormat::Webp: return WriteWebp(rows, quality, out);
    }
    // Reached only by a value outside the enumerators.
    return WriterError(kErrorUnknownFormat, "未知的图片格式");
}

// Failures that can be told before anything is encoded.
Status CheckSize(const PictureRows& picture, ImageFormat format) {
    // Zero or negative sides fail before the size limits are consulted.
    if (picture.width() <= 0 || picture.height() <= 0)
        return WriterError(kErrorEmptyPicture, "没有可保存的图片 (图片大小为 0)");
    const auto limit = ExceededSizeLimit(format, picture.width(), picture.height());
    if (!limit) return Done{};
    // maxSide 0 marks a limit of file size rather than of sides, which only BMP reports.
    if (!limit->maxSide) return WriterError(kErrorTooLarge, "图片太大, BMP 文件最大 4 GB; 请保存为 PNG 格式");
    return WriterError(kErrorTooLarge, std::string(limit->format) + " 图片的宽和高最多 " +
                                           std::to_string(limit->maxSide) + " 像素, 这张图片是 " +
                                           std::to_string(picture.width()) + " x " + std::to_string(picture.height()) +
                                           " 像素; 请保存为 PNG 或 BMP 格式");
}

}  // namespace

std::optional<SizeLimit> ExceededSizeLimit(ImageFormat format, int width, int height) {
    switch (format) {
        case ImageFormat::Jpeg:
            if (width > kJpegMaxSide || height > kJpegMaxSide) return SizeLimit{"JPEG", kJpegMaxSide};
            break;
        case ImageFormat::Gif:
            if (width > kGifMaxSide || height > kGifMaxSide) return SizeLimit{"GIF", kGifMaxSide};
            break;
        case ImageFormat::Bmp:
            if (!BmpFits(width, height)) return SizeLimit{"BMP", 0};
            break;
        case ImageFormat::Webp:
            if (width > kWebpMaxSide || height > kWebpMaxSide) return SizeLimit{"WebP", kWebpMaxSide};
            break;
        case ImageFormat::Png: break;
    }
    return std::nullopt;
}

std::string ExtensionOf(const std::string& path) {
    // Only the last path component is searched, so a dot in a folder name, as in dir.d/file, gives
    // "".
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return "";
    std::string extension = Lower(name.substr(dot));
    // ".JPEG" becomes ".jpg" so both spellings compare equal; "photo." gives ".".
    if (extension == ".jpeg") extension = ".jpg";
    return extension;
}

std::optional<ImageFormat> FormatForExtension(const std::string& extension) {
    // Case-insensitive, and takes ".jpeg" as well as the normalised ".jpg".
    const std::string e = Lower(extension);
    if (e == ".png") return ImageFormat::Png;
    if (e == ".jpg" || e == ".jpeg") return ImageFormat::Jpeg;
    if (e == ".gif") return ImageFormat::Gif;
    if (e == ".bmp") return ImageFormat::Bmp;
    if (e == ".webp") return ImageFormat::Webp;
    return std::nullopt;
}

const char* ExtensionFor(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png: return ".png";
        case ImageFormat::Jpeg: return ".jpg";
        case ImageFormat::Gif: return ".gif";
        case ImageFormat::Bmp: return ".bmp";
        case ImageFormat::Webp: return ".webp";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

std::string WriteErrorText(const Error& error) {
    return "在保存图片的过程中发生错误:\n\n错误号:  " + std::to_string(error.code) + "\n错误描述:  " + error.message;
}

Error WriterError(WriteErrorNumber number, std::string description) {
    ErrorKind kind = ErrorKind::CannotWrite;
    // kErrorEncoder and kErrorIncomplete stay CannotWrite.
    if (number == kErrorTooLarge) kind = ErrorKind::TooLarge;
    if (number == kErrorUnknownFormat || number == kErrorEmptyPicture) kind = ErrorKind::BadInput;
    return Fail(kind, std::move(description), number);
}

Error UnknownFormatError(const std::string& extension) {
    const std::string known = "可保存的格式是 .png、.jpg、.gif 和 .bmp";
    if (extension.empty()) return WriterError(kErrorUnknownFormat, "文件名没有扩展名; " + known);
    return WriterError(kErrorUnknownFormat, "不支持的文件类型 \"" + extension + "\"; " + known);
}

std::string SystemErrorDescription(int number) {
    char buffer[256];
    // GNU strerror_r: returns the text, which may or may not be in `buffer`.
    return ::strerror_r(number, buffer, sizeof buffer);
}

Error SystemError(int number) { return Fail(ErrorKind::CannotWrite, SystemErrorDescription(number), number); }

int ImageFilesBeingWritten() {
    std::lock_guard lock(UnfinishedFiles().mutex);
    return static_cast<int>(UnfinishedFiles().paths.size());
}

void AbandonImageFilesBeingWritten() {
    Unfinished& unfinished = UnfinishedFiles();
    std::lock_guard lock(unfinished.mutex);
    unfinished.abandoned = true;
    // The files are unlinked while their writers still hold descriptors; their later rename fails,
    // and their destructor's unlink and erase find nothing.
    for (const std::string& path : unfinished.paths) ::unlink(path.c_str());
    unfinished.paths.clear();
}

Error IncompleteRowsError() { return WriterError(kErrorIncomplete, "图片数据不完整"); }

Status WriteImageFile(const Picture& picture, const std::string& path, ImageFormat format, int quality) {
    // Wraps the picture as rows so both overloads share one path.
    WholePictureRows rows(picture);
    return WriteImageFile(rows, path, format, quality);
}

namespace {

// Fills a temporary file beside `path` with `fill` (given its descriptor)
// and renames it over `path` once whole: the one way every image file is
// put in place.
Status WriteBeside(const std::string& path, const std::function<Status(int fd)>& fill) {
    // An empty path gives ENOENT and an existing directory EISDIR before any temporary is made;
    // stat follows links, so a link to a directory is refused too.
    if (path.empty()) return SystemError(ENOENT);
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return SystemError(EISDIR);
    // A bad_alloc from strings, the set or the encoder becomes ENOMEM; unwinding destroys the
    // TemporaryFile, removing an uncommitted temporary.
    try {
        TemporaryFile file(path);
        if (int number = file.create()) return SystemError(number);
        // A failed fill returns its own Status; leaving the scope removes the temporary, and the
        // target is never touched.
        if (Status filled = fill(file.fd()); !filled) return filled;
        if (int number = file.commit()) return SystemError(number);
        return Done{};
    } catch (const std::bad_alloc&) {
        return SystemError(ENOMEM);
    }
}

// Copies what `from` holds, from its start, to `to`; returns 0 or an errno value.
int CopyWholeFile(int from, int to) {
    struct stat info;
    // The size is read once and the copy stops there.
    if (::fstat(from, &info) != 0) return errno;
    off_t offset = 0;
    while (offset < info.st_size) {
        // In the kernel where it can; across file systems that refuse, by hand.
        const ssize_t copied = ::copy_file_range(from, &offset, to, nullptr, std::size_t(info.st_size - offset), 0);
        if (copied > 0) continue;
        if (copied == 0) return EIO;  // the file shrank meanwhile
        if (errno == EINTR) continue;
        // These errors mean the kernel copy is unavailable here; any other one fails the copy.
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) return errno;
        // The fallback goes on from the offset already reached, reading with pread so `from`'s own
        // offset never moves, and writes through an ImageOutput.
        std::vector<unsigned char> buffer(kOutputBuffer);
        ImageOutput out(to);
        while (offset < info.st_size) {
            const ssize_t n = ::pread(from, buffer.data(), buffer.size(), offset);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno;
            if (n == 0) return EIO;
            if (!out.write(buffer.data(), std::size_t(n))) return out.errorNumber();
            offset += n;
        }
        return out.flush() ? 0 : out.errorNumber();
    }
    // An empty source copies nothing and succeeds.
    return 0;
}

}  // namespace

Status WriteImageFile(PictureRows& picture, const std::string& path, ImageFormat format, int quality) {
    // Checked before any temporary is created, so an oversized picture leaves the folder
    // untouched; EncodeImage checks again, since it is also called alone.
    if (Status fits = CheckSize(picture, format); !fits) return fits;
    return WriteBeside(path, [&](int fd) { return EncodeImage(picture, format, quality, fd); });
}

Status EncodeImage(PictureRows& rows, ImageFormat format, int quality, int fd) {
    if (Status fits = CheckSize(rows, format); !fits) return fits;
    try {
        // The output's buffer is allocated inside the try, so its bad_alloc becomes ENOMEM too.
        ImageOutput out(fd);
        if (Status encoded = Encode(rows, format, quality, out); !encoded) return encoded;
        // Bytes still buffered when the encoder returns are written here; without it the file
        // would lack its end.
        if (!out.flush()) return SystemError(out.errorNumber());
        return Done{};
    } catch (const std::bad_alloc&) {
        return SystemError(ENOMEM);
    }
}

Status WriteEncodedImageFile(int fd, const std::string& path) {
    // fd is captured by value; the lambda runs only within WriteBeside.
    return WriteBeside(path, [fd](int to) -> Status {
        if (int number = CopyWholeFile(fd, to)) return SystemError(number);
        return Done{};
    });
}

ImageOutput::ImageOutput(int fd) : fd_(fd), buffer_(kOutputBuffer) {}

bool ImageOutput::write(const void* data, std::size_t size) {
    // After the first failure every write returns false without touching the file.
    if (errorNumber_) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Data that fits joins the buffer; otherwise the buffer is flushed, data at least as large as
    // the buffer goes straight out, and smaller data starts a new buffer. E.g. with 900 KiB held,
    // a 200 KiB write flushes 900 KiB and keeps 200 KiB.
    if (used_ + size <= buffer_.size()) {
        std::memcpy(buffer_.data() + used_, bytes, size);
        used_ += size;
        return true;
    }
    if (!flush()) return false;
    if (size >= buffer_.size()) return drain(bytes, size);
    std::memcpy(buffer_.data(), bytes, size);
    used_ = size;
    return true;
}

bool ImageOutput::flush() {
    if (errorNumber_) return false;
    const std::size_t size = used_;
    // used_ is reset before draining, so after a failed drain the buffer is empty and the error
    // recorded.
    used_ = 0;
    return drain(buffer_.data(), size);
}

bool ImageOutput::drain(const unsigned char* data, std::size_t size) {
    while (size > 0) {
        // Short writes continue from where they stopped; EINTR retries the same write.
        const ssize_t written = ::write(fd_, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(errno);
            return false;
        }
        // A write of zero bytes counts as a full device (ENOSPC), so the loop cannot spin.
        if (written == 0) {
            fail(ENOSPC);
            return false;
        }
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

// Builds the command-line message from the same limits, listing every other format that fits.
Status FitsFormat(ImageFormat format, int width, int height) {
    const auto limit = ExceededSizeLimit(format, width, height);
    if (!limit) return Done{};
    // The formats that do hold it, PNG (no limit) first.
    std::string holding;
    const ImageFormat others[] = {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Bmp, ImageFormat::Gif,
                                  ImageFormat::Webp};
    std::vector<std::string> fit;
    for (const ImageFormat other : others)
        if (other != format && !ExceededSizeLimit(other, width, height)) fit.push_back(ExtensionFor(other));
    for (std::size_t i = 0; i < fit.size(); ++i)
        holding += (i == 0 ? "" : i + 1 == fit.size() ? " or " : ", ") + fit[i];
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // maxSide 0 marks BMP's file-size limit, so no side length is quoted.
    if (!limit->maxSide)
        return Fail(ErrorKind::TooLarge,
                    "the picture (" + size + ") is too large for " + limit->format + " (4 GB at most); use " + holding);
    return Fail(ErrorKind::TooLarge, "the page is too tall for " + std::string(limit->format) +
                                         ": the picture would be " + size + " px, " + limit->format + " holds " +
                                         std::to_string(limit->maxSide) + " px at most; use " + holding);
}

}  // namespace kw52
