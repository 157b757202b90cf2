// farbfeld, read by our own strict reader: the magic "farbfeld", width and
// height as 32-bit big-endian numbers, then width x height pixels of four
// 16-bit big-endian samples (R, G, B, A). Decoded to 16-bit RGBA.
#include "engine/formats/formats.hpp"
#include "messages.hpp"

namespace vantorel::formats {

Decoded decode_farbfeld_whole(Bytes data) {
  constexpr std::size_t kHeaderSize = 16;
  if (data.size() < kHeaderSize) return std::unexpected(msg::fill(msg::kTruncatedData, msg::kFormatFarbfeld));
  if (std::memcmp(data.data(), "farbfeld", 8) != 0) {
    return std::unexpected(msg::fill(msg::kInvalidHeader, msg::kFormatFarbfeld));
  }
  ByteReader r(data, 8);
  const std::uint32_t width = r.u32be();
  const std::uint32_t height = r.u32be();
  if (width == 0 || height == 0) return std::unexpected(msg::fill(msg::kImageEmpty, msg::kFormatFarbfeld));
  if (!within_limit(width, height, 8)) return std::unexpected(too_large(width, height));
  const std::size_t samples = std::size_t{width} * height * 4;
  if ((data.size() - kHeaderSize) / 2 < samples) {
    return std::unexpected(msg::fill(msg::kTruncatedData, msg::kFormatFarbfeld));
  }
  auto image = new_image(msg::kFormatFarbfeld, width, height, PixelType::Rgba16);
  if (!image) return image;
  const std::uint8_t* in = data.data() + kHeaderSize;
  auto* out = reinterpret_cast<std::uint16_t*>(image->pixels.data());
  for (std::size_t i = 0; i < samples; ++i, in += 2) out[i] = load_be16(in);
  return image;
}

Decoded decode_farbfeld(Source& in) { return with_whole_input(in, decode_farbfeld_whole); }

}  // namespace vantorel::formats
