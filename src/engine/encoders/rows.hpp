// Pixels handed to an encoder a row at a time, for callers that never hold
// the image whole in 8-bit RGBA (the watermark commands stamp each row as
// the encoder asks for it).
#pragma once

#include <cstdint>
#include <functional>

namespace vantorel::encoders {

// `height` rows of `width` 8-bit RGBA pixels, asked for top to bottom, each
// once; a row's pointer stays valid until the next row is asked for.
struct RgbaRows {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::function<const std::uint8_t*(std::uint32_t y)> row;  // must not throw
};

}  // namespace vantorel::encoders
