// Windows bitmap: 24 bits per pixel, rows stored top-down (negative height),
// written row by row.
#pragma once

#include "capture/image_file_writer.h"

namespace kw52 {

// Whether the file's size fits the format's 32-bit size fields.
bool BmpFits(int width, int height);

Status WriteBmp(PictureRows& rows, ImageOutput& out);

}  // namespace kw52
