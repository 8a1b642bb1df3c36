// PNG through libpng: 8-bit RGB, compression level 3, rows written one by one.
#pragma once

#include <optional>

#include "capture/image_file_writer.h"

namespace kw52 {

std::optional<WriteError> WritePng(const Picture& picture, ImageOutput& out);

}  // namespace kw52
