// farbfeld, read by our own strict reader: the magic "farbfeld", width and
// height as 32-bit big-endian numbers, then width x height pixels of four
// 16-bit big-endian samples (R, G, B, A). Decoded to 16-bit RGBA.
//
// The samples are read straight into the image and put in native order
// there, so the file's bytes are never held beside the decoded image.
#include <array>

#include "engine/formats/formats.hpp"
#include "engine/formats/stream_reading.hpp"
#include "messages.hpp"

namespace vantorel::formats {
namespace {

std::string truncated() { return msg::fill(msg::kTruncatedData, msg::kFormatFarbfeld); }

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
  const bool whole = read_in_pieces(in, image->pixels.data(), bytes, 8, [](std::uint8_t* piece, std::size_t n) {
    be16_to_native(piece, n);
    return true;
  });
  if (!whole) return std::unexpected(truncated());
  return image;
}

}  // namespace vantorel::formats
