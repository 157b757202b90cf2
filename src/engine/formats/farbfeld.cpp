// farbfeld, read by our own strict reader: the magic "farbfeld", width and
// height as 32-bit big-endian numbers, then width x height pixels of four
// 16-bit big-endian samples (R, G, B, A). Decoded to 16-bit RGBA.
//
// The samples are read straight into the image and put in native order
// there, so the file's bytes are never held beside the decoded image.
#include <array>
#include <bit>

#include "engine/formats/formats.hpp"
#include "engine/formats/stream_reading.hpp"
#include "messages.hpp"

namespace vantorel::formats {
namespace {

std::string truncated() { return msg::fill(msg::kTruncatedData, msg::kFormatFarbfeld); }

// Big-endian 16-bit samples to native order, in place.
bool to_native(std::uint8_t* samples, std::size_t bytes) {
  if constexpr (std::endian::native == std::endian::big) return true;
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    std::uint16_t v = 0;
    std::memcpy(&v, samples + i, 2);
    v = std::byteswap(v);
    std::memcpy(samples + i, &v, 2);
  }
  return true;
}

}  // namespace

Decoded decode_farbfeld(Source& in) {
  constexpr std::size_t kHeaderSize = 16;
  std::array<std::uint8_t, kHeaderSize> header{};
  if (!in.read_exact(header.data(), header.size())) return std::unexpected(truncated());
  if (std::memcmp(header.data(), "farbfeld", 8) != 0) {
    return std::unexpected(msg::fill(msg::kInvalidHeader, msg::kFormatFarbfeld));
  }
  ByteReader r(header, 8);
  const std::uint32_t width = r.u32be();
  const std::uint32_t height = r.u32be();
  if (width == 0 || height == 0) return std::unexpected(msg::fill(msg::kImageEmpty, msg::kFormatFarbfeld));
  if (!within_limit(width, height, 8)) return std::unexpected(too_large(width, height));
  const std::size_t bytes = std::size_t{width} * height * 8;
  if (in.remaining() < bytes) return std::unexpected(truncated());
  auto image = new_image(msg::kFormatFarbfeld, width, height, PixelType::Rgba16);
  if (!image) return image;
  if (!read_in_pieces(in, image->pixels.data(), bytes, 8, to_native)) return std::unexpected(truncated());
  return image;
}

}  // namespace vantorel::formats
