/*
 * Holds the size limit check, the too-large error and the allocation every decoder goes through,
 * plus undoing premultiplied alpha on 8-bit RGBA.
 */
#include "engine/formats/formats.hpp"

#include "messages.hpp"

namespace vantorel::formats {

bool within_limit(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
  // An empty size passes here; new_image refuses it with its own message.
  if (width == 0 || height == 0) return true;
  // Any one factor over the limit already makes the product exceed it, so this also keeps the
  // multiplications small.
  if (width > kMaxImageBytes || height > kMaxImageBytes || bytes_per_pixel > kMaxImageBytes) return false;
  // Both factors are below 2^30 here, so the products cannot overflow.
  const std::uint64_t row = width * bytes_per_pixel;
  return row <= kMaxImageBytes && row * height <= kMaxImageBytes;
}

std::string too_large(std::uint64_t width, std::uint64_t height) {
  return msg::fill(msg::kImageTooLarge, width, height);
}

Decoded new_image(std::string_view format, std::uint64_t width, std::uint64_t height, PixelType type) {
  if (width == 0 || height == 0) return std::unexpected(msg::fill(msg::kImageEmpty, format));
  if (!within_limit(width, height, bytes_per_pixel(type))) return std::unexpected(too_large(width, height));
  return Image::create(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), type);
}

void unpremultiply_rgba8(std::uint8_t* pixels, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, pixels += 4) {
    const unsigned a = pixels[3];
    if (a == 255) continue;
    if (a == 0) {
      // With zero alpha no colour can be recovered, so the pixel becomes transparent black.
      pixels[0] = pixels[1] = pixels[2] = 0;
      continue;
    }
    for (int c = 0; c < 3; ++c) {
      // Rounds to nearest: a value of 64 at alpha 128 gives (16320 + 64) / 128 = 128; a channel
      // above its alpha would exceed 255, hence the clamp.
      const unsigned v = (pixels[c] * 255u + a / 2) / a;
      pixels[c] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
    }
  }
}

}  // namespace vantorel::formats
