// The resizer: separable convolution over premultiplied 8-bit RGBA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "engine/image.hpp"

namespace vantorel {

enum class ResizeFilter { Bilinear, Lanczos3 };

// Which kernels run. Auto picks the best SIMD target of this processor;
// Scalar is the reference the SIMD kernels are tested against.
enum class ResizeKernels { Auto, Scalar };

// The source: pixels of any decoded type, read as 8-bit RGBA. RGBA8 and
// RGB8 rows (alpha 255) go to the kernels as they are; rows of every other
// type are converted one at a time as to_rgba8 converts them, so no source
// needs a whole RGBA copy of its own (a grey one would take four times its
// size).
struct RgbaView {
  const std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;  // bytes from one row to the next
  PixelType type = PixelType::Rgba8;
};

struct RgbaTarget {
  std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
};

struct ResizeError {
  enum class Kind {
    Source,  // the source view is refused (empty, too short, bad stride)
    Resize,  // the resize itself failed (target refused, out of memory)
  };
  Kind kind;
  std::string cause;
};

// Resizes the whole of `src` (straight alpha) into `dst` (straight-alpha
// RGBA8). Colours are multiplied by alpha before filtering and divided by it
// afterwards. A target with a zero side is left untouched and succeeds.
std::expected<void, ResizeError> resize_rgba8(const RgbaView& src, const RgbaTarget& dst, ResizeFilter filter,
                                              ResizeKernels kernels = ResizeKernels::Auto);

}  // namespace vantorel
