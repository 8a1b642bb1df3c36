// GIF through cgif, with a 256-colour palette chosen by libimagequant and
// Floyd-Steinberg dithering. Sides are limited to 65535 pixels.
#pragma once

#include "capture/image_file_writer.h"

namespace kw52 {

Status WriteGif(const Picture& picture, ImageOutput& out);

}  // namespace kw52
