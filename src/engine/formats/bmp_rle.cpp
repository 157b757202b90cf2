// Run-length encoded BMP (BI_RLE8 and BI_RLE4), which stb_image does not
// read: our own strict reader, used by decode_bmp for those two
// compressions, reading the file from the Source as it goes. Pixels that
// the data skips (by an end of line, a jump or an early end of the bitmap)
// stay black; the result is RGB.
#include <array>

#include "engine/formats/formats.hpp"
#include "messages.hpp"

namespace vantorel::formats {
namespace {

// The run-length data, a byte at a time from the Source's buffer; a read
// past the end leaves the reader failed (bytes read as 0).
class RunBytes {
 public:
  explicit RunBytes(Source& in) : in_(in) {}

  bool ok() const { return ok_; }

  std::uint8_t u8() {
    if (next_ == buffered_.size()) {
      buffered_ = ok_ ? in_.peek() : std::span<const std::uint8_t>{};
      next_ = 0;
      if (buffered_.empty()) {
        ok_ = false;
        return 0;
      }
    }
    in_.consume(1);
    return buffered_[next_++];
  }

 private:
  Source& in_;
  std::span<const std::uint8_t> buffered_;
  std::size_t next_ = 0;
  bool ok_ = true;
};

}  // namespace

Decoded decode_bmp_rle(Source& in) {
  const auto bad_header = [] { return std::unexpected(msg::fill(msg::kInvalidHeader, msg::kFormatBmp)); };
  const auto truncated = [] { return std::unexpected(msg::fill(msg::kTruncatedData, msg::kFormatBmp)); };
  std::array<std::uint8_t, 54> head{};  // file header and BITMAPINFOHEADER
  in.seek(0);
  ByteReader r(Bytes(head.data(), in.read(head.data(), head.size())), 10);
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
  if (palette_at + std::uint64_t{palette_size} * 4 > in.size() || offset > in.size()) return truncated();
  std::array<std::uint8_t, std::size_t{256} * 4> palette{};
  in.seek(palette_at);
  if (!in.read_exact(palette.data(), std::size_t{palette_size} * 4)) return truncated();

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
        const std::uint8_t* bgr = palette.data() + std::size_t{index} * 4;
        out[0] = bgr[2];
        out[1] = bgr[1];
        out[2] = bgr[0];
      }
    }
    ++x;
  };

  in.seek(offset);
  RunBytes run(in);
  while (y < h) {
    const std::uint8_t count = run.u8();
    const std::uint8_t value = run.u8();
    if (!run.ok()) return truncated();
    if (count > 0) {  // a run of one index (RLE8) or two alternating ones (RLE4)
      for (unsigned k = 0; k < count && x < w; ++k) put(bits == 8 ? value : (k % 2 ? value & 0xF : value >> 4));
    } else if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      break;
    } else if (value == 2) {  // jump right and up
      const std::uint8_t dx = run.u8(), dy = run.u8();
      if (!run.ok()) return truncated();
      x += dx;
      y += dy;
    } else {  // `value` literal indices, padded to an even number of bytes
      const std::size_t bytes = bits == 8 ? value : (value + 1u) / 2;
      std::array<std::uint8_t, 256> literal{};
      for (std::size_t k = 0; k < bytes + bytes % 2; ++k) literal[k] = run.u8();
      if (!run.ok()) return truncated();
      for (unsigned k = 0; k < value && x < w; ++k) {
        put(bits == 8 ? literal[k] : (k % 2 ? literal[k / 2] & 0xF : literal[k / 2] >> 4));
      }
    }
    if (bad_index) return std::unexpected(msg::fill(msg::kInvalidData, msg::kFormatBmp));
  }
  return image;
}

}  // namespace vantorel::formats
