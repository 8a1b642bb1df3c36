// WebP through libwebp: lossless, or lossy at a quality below 100. The
// encoder takes the whole picture at once (WebP holds 16,383 px a side at
// most, so it is never more than a few hundred MB).
#pragma once

#include "capture/image_file_writer.h"

namespace kw52 {

constexpr int kWebpMaxSide = 16383;

Status WriteWebp(PictureRows& rows, int quality, ImageOutput& out);

}  // namespace kw52
