// JPEG through libjpeg-turbo, one scan line per next(), decoded straight
// into 0xAARRGGBB words. The library's errors come back as a long jump,
// never as the end of the process.
#include <bit>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "compare/image_rows.h"

namespace kw52 {

namespace {

// Decodes one scan line per next() straight into the caller's row; libjpeg errors are turned into
// false returns through setjmp and longjmp.
class JpegRows final : public ImageRows {
public:
    JpegRows(std::FILE* file) : file_(file) {}
    ~JpegRows() override {
        // The decompressor is destroyed only if jpeg_create_decompress ran, since open() can fail
        // before that point.
        if (created_) jpeg_destroy_decompress(&jpeg_);
        std::fclose(file_);
    }

    bool open(std::string& error) {
        // The default error_exit would end the process; OnError reports the error by jumping back
        // instead.
        jpeg_.err = jpeg_std_error(&errors_.manager);
        errors_.manager.error_exit = OnError;
        errors_.manager.output_message = [](j_common_ptr) {};
        // Each method arms its own jump target because longjmp may only return into a frame that
        // is still live; a failure anywhere below resumes here with a nonzero value.
        if (setjmp(errors_.jump)) {
            error = errors_.text;
            return false;
        }
        jpeg_create_decompress(&jpeg_);
        created_ = true;
        jpeg_stdio_src(&jpeg_, file_);
        jpeg_read_header(&jpeg_, TRUE);
        // BGRA bytes on a little-endian machine, or ARGB on a big-endian one, read as a uint32_t
        // give 0xAARRGGBB.
        jpeg_.out_color_space = std::endian::native == std::endian::little ? JCS_EXT_BGRA : JCS_EXT_ARGB;
        jpeg_start_decompress(&jpeg_);
        width_ = int(jpeg_.output_width);
        height_ = int(jpeg_.output_height);
        return true;
    }

    bool next(uint32_t* row) override {
        if (setjmp(errors_.jump)) {
            error_ = errors_.text;
            return false;
        }
        // Four bytes a pixel are written directly into `row`, which must hold output_width words.
        JSAMPROW line = reinterpret_cast<JSAMPROW>(row);
        if (jpeg_read_scanlines(&jpeg_, &line, 1) != 1) {
            error_ = "the file ends before its last row";
            return false;
        }
        return true;
    }

private:
    // The manager is the first member, so the pointer libjpeg keeps in info->err is also this
    // struct's address, which lets OnError reach `jump` and `text`.
    struct Errors {
        jpeg_error_mgr manager;
        std::jmp_buf jump;
        char text[JMSG_LENGTH_MAX] = {};
    };
    static void OnError(j_common_ptr info) {
        auto* errors = reinterpret_cast<Errors*>(info->err);
        info->err->format_message(info, errors->text);
        std::longjmp(errors->jump, 1);
    }

    std::FILE* file_;
    jpeg_decompress_struct jpeg_{};
    Errors errors_;
    bool created_ = false;
};

}  // namespace

std::unique_ptr<ImageRows> OpenJpegRows(std::FILE* file, std::string& error) {
    auto rows = std::make_unique<JpegRows>(file);
    if (!rows->open(error)) return nullptr;
    return rows;
}

}  // namespace kw52
