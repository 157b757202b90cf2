// What every decoder fuzz target does with one input: decode it, and when
// that succeeds, check the image is consistent, read every pixel and run the
// conversions the compression step uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/convert.hpp"
#include "engine/decode.hpp"

namespace vantorel::fuzz {

inline void decode_and_check(std::string_view extension, const std::uint8_t* data, std::size_t size) {
  auto image = decode_image_bytes(extension, {data, size});
  if (!image) {
    if (image.error().empty()) std::abort();  // a failure always says why
    return;
  }
  if (image->width == 0 || image->height == 0 || image->pixels.size() != image->byte_size() ||
      image->byte_size() > kMaxImageBytes) {
    std::abort();
  }
  // Reading every byte lets AddressSanitizer see a buffer shorter than it claims.
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < image->pixels.size(); ++i) sum = static_cast<std::uint8_t>(sum + image->pixels.data()[i]);
  volatile std::uint8_t sink = sum;
  (void)sink;
  auto rgba = to_rgba8(*image);
  auto rgb = to_rgb8(*image);
  if (!rgba || !rgb || rgba->width != image->width || rgb->height != image->height) std::abort();
}

}  // namespace vantorel::fuzz
