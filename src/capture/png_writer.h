// PNG through libpng: 8-bit RGB, compression level 3 with the "up" filter,
// rows written one by one as they are read.
#pragma once

#include "capture/image_file_writer.h"

namespace kw52 {

Status WritePng(PictureRows& rows, ImageOutput& out);

}  // namespace kw52
