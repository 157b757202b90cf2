// Run-length encoded BMP (BI_RLE8 and BI_RLE4), which stb_image does not
// read: our own strict reader, used by decode_bmp for those two
// compressions. Pixels that the data skips (by an end of line, a jump or an
// early end of the bitmap) stay black; the result is RGB.
#include "engine/formats/formats.hpp"
#include "messages.hpp"

namespace vantorel::formats {

Decoded decode_bmp_rle_whole(Bytes data) {
  const auto bad_header = [] { return std::unexpected(msg::fill(msg::kInvalidHeader, msg::kFormatBmp)); };
  const auto truncated = [] { return std::unexpected(msg::fill(msg::kTruncatedData, msg::kFormatBmp)); };
  ByteReader r(data, 10);
  const std::uint32_t offset = r.u32le();
  const std::uint32_t header_size = r.u32le();
  const std::int32_t width = r.i32le();
  const std::int32_t height = r.i32le();
  r.u16le();  // planes
  const std::uint16_t bits = r.u16le();
  const std::uint32_t compression = r.u32le();
  r.skip(12);  // image size, resolution
  const std::uint32_t colours_used = r.u32le();
  if (!r.ok()) return truncated();
  // Run-length bitmaps are stored bottom-up: a negative height is invalid.
  if (header_size < 40 || width <= 0 || height <= 0 ||
      !((compression == 1 && bits == 8) || (compression == 2 && bits == 4))) {
    return bad_header();
  }
  const std::uint32_t palette_size = colours_used ? colours_used : 1u << bits;
  const std::uint64_t palette_at = 14 + std::uint64_t{header_size};
  if (palette_size > (1u << bits)) return bad_header();
  if (palette_at + std::uint64_t{palette_size} * 4 > data.size() || offset > data.size()) return truncated();
  const std::uint8_t* palette = data.data() + palette_at;

  auto image = new_image(msg::kFormatBmp, std::uint32_t(width), std::uint32_t(height), PixelType::Rgb8);
  if (!image) return image;
  std::memset(image->pixels.data(), 0, image->pixels.size());
  const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
  std::uint32_t x = 0, y = 0;  // y counts rows from the bottom
  bool bad_index = false;
  auto put = [&](unsigned index) {
    if (x < w && y < h) {
      if (index >= palette_size) {
        bad_index = true;
      } else {
        std::uint8_t* out = image->pixels.data() + std::size_t(h - 1 - y) * image->stride() + std::size_t{x} * 3;
        const std::uint8_t* bgr = palette + std::size_t{index} * 4;
        out[0] = bgr[2];
        out[1] = bgr[1];
        out[2] = bgr[0];
      }
    }
    ++x;
  };

  ByteReader in(data, offset);
  while (y < h) {
    const std::uint8_t count = in.u8();
    const std::uint8_t value = in.u8();
    if (!in.ok()) return truncated();
    if (count > 0) {  // a run of one index (RLE8) or two alternating ones (RLE4)
      for (unsigned k = 0; k < count && x < w; ++k) put(bits == 8 ? value : (k % 2 ? value & 0xF : value >> 4));
    } else if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      break;
    } else if (value == 2) {  // jump right and up
      const std::uint8_t dx = in.u8(), dy = in.u8();
      if (!in.ok()) return truncated();
      x += dx;
      y += dy;
    } else {  // `value` literal indices, padded to an even number of bytes
      const std::size_t bytes = bits == 8 ? value : (value + 1u) / 2;
      const std::uint8_t* literal = in.here();
      if (!in.skip(bytes + bytes % 2)) return truncated();
      for (unsigned k = 0; k < value && x < w; ++k) {
        put(bits == 8 ? literal[k] : (k % 2 ? literal[k / 2] & 0xF : literal[k / 2] >> 4));
      }
    }
    if (bad_index) return std::unexpected(msg::fill(msg::kInvalidData, msg::kFormatBmp));
  }
  return image;
}

}  // namespace vantorel::formats
