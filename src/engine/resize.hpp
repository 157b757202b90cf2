// The resizer: separable convolution over premultiplied 8-bit RGBA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace vantorel {

enum class ResizeFilter { Bilinear, Lanczos3 };

// Which kernels run. Auto picks the best SIMD target of this processor;
// Scalar is the reference the SIMD kernels are tested against.
enum class ResizeKernels { Auto, Scalar };

struct RgbaView {
  const std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;  // bytes from one row to the next
  // 4: RGBA pixels; 3: RGB pixels, read as RGBA with alpha 255, so that an
  // opaque image needs no RGBA copy of its own.
  std::uint32_t channels = 4;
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

// Resizes the whole of `src` (straight-alpha RGBA8) into `dst` (straight-alpha
// RGBA8). Colours are multiplied by alpha before filtering and divided by it
// afterwards. A target with a zero side is left untouched and succeeds.
std::expected<void, ResizeError> resize_rgba8(const RgbaView& src, const RgbaTarget& dst, ResizeFilter filter,
                                              ResizeKernels kernels = ResizeKernels::Auto);

}  // namespace vantorel
