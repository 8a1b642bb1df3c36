/*
 * Encodes rows of 32-bit pixels as a JPEG through libjpeg, streaming the compressed bytes to an
 * ImageOutput through a 64 KiB buffer. WriteJpeg installs two managers. The error manager's exit
 * callback longjmps back into WriteJpeg instead of ending the process. The destination manager's
 * callbacks are called by libjpeg at start, whenever the buffer fills, and at finish. Rows are
 * pulled from PictureRows one at a time until the image height is reached.
 */
#include "capture/jpeg_writer.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace kw52 {

namespace {

// libjpeg's default error_exit ends the process; this one jumps back to
// WriteJpeg with the message kept.
struct ErrorManager {
    // Must stay the first member so the err pointer libjpeg holds can be cast back to
    // ErrorManager.
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void OnErrorExit(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    // Never returns: control resumes at the setjmp in WriteJpeg with value 1.
    std::longjmp(errors->jump, 1);
}

// Warnings and trace messages are dropped rather than printed.
void OnOutputMessage(j_common_ptr) {}

constexpr std::size_t kDestinationBuffer = 64 * 1024;

struct Destination {
    // First member, for the same cast from cinfo->dest.
    jpeg_destination_mgr base;
    ImageOutput* out;
    JOCTET buffer[kDestinationBuffer];
};

void InitDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    dest->base.next_output_byte = dest->buffer;
    dest->base.free_in_buffer = kDestinationBuffer;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    // libjpeg calls this only when the buffer is full, so the whole buffer is written; a failed
    // write exits through OnErrorExit.
    if (!dest->out->write(dest->buffer, kDestinationBuffer)) ERREXIT(cinfo, JERR_FILE_WRITE);
    dest->base.next_output_byte = dest->buffer;
    dest->base.free_in_buffer = kDestinationBuffer;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    // Bytes since the last flush: 70000 bytes in all leave 70000 - 65536 = 4464 here.
    const std::size_t used = kDestinationBuffer - dest->base.free_in_buffer;
    if (used > 0 && !dest->out->write(dest->buffer, used)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

}  // namespace

Status WriteJpeg(PictureRows& rows, int quality, ImageOutput& out) {
    if (rows.width() > kJpegMaxSide || rows.height() > kJpegMaxSide)
        return WriterError(kErrorTooLarge, "JPEG 图片的宽和高最多 65500 像素");

    jpeg_compress_struct cinfo{};
    ErrorManager errors;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnErrorExit;
    errors.base.output_message = OnOutputMessage;
    errors.message[0] = '\0';

    auto dest = std::make_unique<Destination>();
    dest->base.init_destination = InitDestination;
    dest->base.empty_output_buffer = EmptyOutputBuffer;
    dest->base.term_destination = TermDestination;
    dest->out = &out;

    // Reached again after the longjmp; out.failed() tells a failed write apart from an encoder
    // error.
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&cinfo);
        if (out.failed()) return SystemError(out.errorNumber());
        return WriterError(kErrorEncoder, std::string("JPEG 编码失败: ") + errors.message);
    }

    jpeg_create_compress(&cinfo);
    cinfo.dest = &dest->base;
    cinfo.image_width = JDIMENSION(rows.width());
    cinfo.image_height = JDIMENSION(rows.height());
    // The pixels go in as they are in memory: 0xAARRGGBB words.
    cinfo.input_components = 4;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // A 0xAARRGGBB word sits in memory as B,G,R,A here, so BGRX reads it and ignores the alpha
    // byte.
    cinfo.in_color_space = JCS_EXT_BGRX;
#else
    cinfo.in_color_space = JCS_EXT_XRGB;
#endif
    jpeg_set_defaults(&cinfo);
    // 0 becomes 1 and 150 becomes 100; TRUE keeps the tables baseline-compatible.
    jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
    // Replaces the 2x2 luma factor that jpeg_set_defaults chose.
    for (int c = 0; c < cinfo.num_components; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    cinfo.density_unit = 1;  // 96 dpi
    cinfo.X_density = 96;
    cinfo.Y_density = 96;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        const uint32_t* src = rows.next();
        // The rows ran out before image_height; the encoder is dropped without finishing, so no
        // end marker is written.
        if (!src) {
            jpeg_destroy_compress(&cinfo);
            return IncompleteRowsError();
        }
        // libjpeg takes a non-const row but only reads it.
        JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<uint32_t*>(src));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return Done{};
}

}  // namespace kw52
