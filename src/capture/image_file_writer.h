// Writing a picture to an image file: PNG, JPEG, GIF or BMP, chosen by the
// file name's extension. Plain functions without any widget, safe to call on
// a worker thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "capture/picture_rows.h"
#include "platform/picture.h"
#include "platform/result.h"

namespace kw52 {

// WebP is written by kw52-snap only; the desktop's Save dialog offers the
// other four.
enum class ImageFormat { Png, Jpeg, Gif, Bmp, Webp };

// The extension of the file name itself: the text after the last "." of the
// last path component, lower-cased, with a leading "."; ".jpeg" -> ".jpg";
// "" when the name has no ".".
std::string ExtensionOf(const std::string& path);

// ".png" ".jpg" ".gif" ".bmp" ".webp" (any case; ".jpeg" counts as ".jpg");
// nullopt for anything else, "" included.
std::optional<ImageFormat> FormatForExtension(const std::string& extension);

// The extension written for a format: ".png" ".jpg" ".gif" ".bmp" ".webp".
const char* ExtensionFor(ImageFormat format);

// A writer's failure is an Error whose code is the system's errno for
// file-system failures, or one of the numbers below for failures of the
// image itself; its message is the description the error box shows.
enum WriteErrorNumber {
    kErrorUnknownFormat = 1001,  // the extension names no format that is written
    kErrorTooLarge = 1002,       // the picture exceeds the format's size limit
    kErrorEncoder = 1003,        // the encoding library reported a failure
    kErrorEmptyPicture = 1004,   // nothing to write
    kErrorIncomplete = 1005,     // the rows stopped coming before the last one
};

// The largest sides each format can hold.
constexpr int kJpegMaxSide = 65500;
constexpr int kGifMaxSide = 65535;

// What a format can hold. Every check of a picture's size against a format
// (the writer's own, kw52-snap's before it captures) asks this one function.
struct SizeLimit {
    const char* format;  // "JPEG", "GIF", "BMP", "WebP"
    int maxSide;         // the largest width and height; 0 when the file's size is the limit
};
// The limit a picture of `width` x `height` passes in `format`; nullopt when
// it fits. (BMP: its 32-bit size fields, at 3 bytes a pixel and rows padded
// to 4 bytes, hold 4 GB; PNG: no limit here.)
std::optional<SizeLimit> ExceededSizeLimit(ImageFormat format, int width, int height);
// The same as a one-line error for the command line (TooLarge).
Status FitsFormat(ImageFormat format, int width, int height);

// The text of the writer's error box: the error's code and message.
std::string WriteErrorText(const Error& error);

// A failure of the image itself, numbered as above: TooLarge for
// kErrorTooLarge, BadInput for an unknown format or an empty picture,
// CannotWrite for the rest.
Error WriterError(WriteErrorNumber number, std::string description);

// The error for an extension that names no format ("" included).
Error UnknownFormatError(const std::string& extension);

// The error of an encoder whose rows stopped coming.
Error IncompleteRowsError();

// Writes `picture` to `path` in `format`; quality (1..100) is used for JPEG
// and WebP (100: lossless) only. Never leaves a half-written file: the encoder writes a temporary file
// in the same folder, which is renamed over the target only once it is
// complete; on failure the target is untouched and the temporary removed.
// A target that is a symbolic link stays one: the file it leads to is
// replaced (the temporary file beside that one). A replaced file keeps its
// permissions.
// Thread-safe; touches no widget.
Status WriteImageFile(const Picture& picture, const std::string& path, ImageFormat format, int quality);
// The same for rows read one after another (GIF, whose palette is chosen
// from the whole picture, gathers them first).
Status WriteImageFile(PictureRows& rows, const std::string& path, ImageFormat format, int quality);

// Encodes `rows` into the open file `fd` from its current offset, for an
// image that is put in place later (WriteEncodedImageFile). Checks the
// picture's size against the format as WriteImageFile does.
Status EncodeImage(PictureRows& rows, ImageFormat format, int quality, int fd);
// Copies the encoded image held in `fd` (all of it, from its start) to
// `path`, with WriteImageFile's guarantees: never a half-written file, a
// symbolic link followed, a replaced file's permissions kept.
Status WriteEncodedImageFile(int fd, const std::string& path);

// How many image files are being written now (their temporary files exist).
int ImageFilesBeingWritten();
// For the program's exit, which does not wait for the writers to unwind:
// removes the temporary file of every write under way (those writes then
// fail) and refuses every write from now on.
void AbandonImageFilesBeingWritten();

// Buffered output to an open file descriptor, shared by the encoders. The
// first failing write is remembered (its errno); later writes do nothing.
class ImageOutput {
public:
    explicit ImageOutput(int fd);
    ImageOutput(const ImageOutput&) = delete;
    ImageOutput& operator=(const ImageOutput&) = delete;

    bool write(const void* data, std::size_t size);
    bool flush();
    bool failed() const { return errorNumber_ != 0; }
    int errorNumber() const { return errorNumber_; }
    // Records a failure that did not come from a write (keeps the first one).
    void fail(int errorNumber) {
        if (!errorNumber_) errorNumber_ = errorNumber;
    }

private:
    bool drain(const unsigned char* data, std::size_t size);

    int fd_;
    int errorNumber_ = 0;
    std::vector<unsigned char> buffer_;
    std::size_t used_ = 0;
};

// The system's description of an errno value.
std::string SystemErrorDescription(int number);
// A writer's error (CannotWrite) for an errno value.
Error SystemError(int number);

}  // namespace kw52
