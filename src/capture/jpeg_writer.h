// JPEG through libjpeg-turbo: the given quality, 4:4:4 sampling (no chroma
// subsampling, so text stays sharp). Sides are limited to 65500 pixels.
#pragma once

#include "capture/image_file_writer.h"

namespace kw52 {

Status WriteJpeg(PictureRows& rows, int quality, ImageOutput& out);

}  // namespace kw52
