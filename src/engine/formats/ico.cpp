// ICO (and CUR, which shares the layout), read by our own strict reader.
//
// Of the directory's entries the largest is decoded: most pixels by the
// directory's sizes (0 meaning 256), then most bits per pixel, then the
// first. An entry holds either a whole PNG file, decoded by the PNG decoder
// as it stands, or a headerless BMP: a BITMAPINFOHEADER (or a later, longer
// version), a palette for 1, 4 and 8 bits per pixel, the colour rows bottom
// up and then the 1-bit transparency mask, at twice the image's height in
// the header. 24- and 32-bit entries carry no palette; a 32-bit entry whose
// alpha is zero everywhere takes its transparency from the mask instead.
// The result of a BMP entry is RGBA.
//
// The directory is read first; then only the chosen entry, through a window
// on the file, its rows one at a time.
#include <algorithm>
#include <array>
#include <vector>

#include "engine/formats/formats.hpp"
#include "messages.hpp"

namespace vantorel::formats {
namespace {

std::string bad_header() { return msg::fill(msg::kInvalidHeader, msg::kFormatIco); }
std::string truncated() { return msg::fill(msg::kTruncatedData, msg::kFormatIco); }

struct Entry {
  std::uint64_t pixels = 0;
  std::uint16_t bits = 0;
  std::uint32_t size = 0, offset = 0;
};

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// A BMP entry: `in` holds the entry alone, at its start.
Decoded decode_bitmap(Source& in) {
  std::array<std::uint8_t, 36> fields{};
  if (!in.read_exact(fields.data(), fields.size())) return std::unexpected(truncated());
  ByteReader r(fields);
  const std::uint32_t header_size = r.u32le();
  const std::int32_t width = r.i32le();
  const std::int32_t double_height = r.i32le();
  const std::uint16_t planes = r.u16le();
  const std::uint16_t bits = r.u16le();
  const std::uint32_t compression = r.u32le();
  r.skip(12);  // image size, resolution
  const std::uint32_t colours_used = r.u32le();
  if (header_size < 40 || header_size > in.size() || planes > 1 || width <= 0 || double_height <= 0 ||
      double_height % 2 != 0) {
    return std::unexpected(bad_header());
  }
  if (compression != 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)) {
    return std::unexpected(
        msg::fill(msg::kUnsupportedPixelFormat, msg::kFormatIco, msg::fill(msg::kIcoPixelFormat, bits, compression)));
  }
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(double_height / 2);
  if (!within_limit(w, h, 4)) return std::unexpected(too_large(w, h));

  const std::uint32_t palette_size = bits <= 8 ? (colours_used ? colours_used : 1u << bits) : 0;
  if (bits <= 8 && palette_size > (1u << bits)) return std::unexpected(bad_header());
  const std::uint64_t palette_at = header_size;
  const std::uint64_t pixels_at = palette_at + std::uint64_t{palette_size} * 4;
  const std::size_t row_bytes = (std::size_t{w} * bits + 31) / 32 * 4;
  const std::size_t mask_row_bytes = (std::size_t{w} + 31) / 32 * 4;
  const std::uint64_t mask_at = pixels_at + std::uint64_t{row_bytes} * h;
  const bool has_mask = mask_at + std::uint64_t{mask_row_bytes} * h <= in.size();
  // The mask may be left out of 32-bit entries, which have alpha of their own.
  if (mask_at > in.size() || (!has_mask && bits != 32)) return std::unexpected(truncated());

  auto image = new_image(msg::kFormatIco, w, h, PixelType::Rgba8);
  if (!image) return image;
  std::array<std::uint8_t, std::size_t{256} * 4> palette{};  // BGRX, at most 256 entries
  in.seek(palette_at);
  if (!in.read_exact(palette.data(), std::size_t{palette_size} * 4)) return std::unexpected(truncated());
  // The rows are stored bottom up.
  std::vector<std::uint8_t> row(std::max(row_bytes, mask_row_bytes));
  bool any_alpha = false;
  for (std::uint32_t y = h; y-- > 0;) {
    if (!in.read_exact(row.data(), row_bytes)) return std::unexpected(truncated());
    const std::uint8_t* in_row = row.data();
    std::uint8_t* out = image->pixels.data() + std::size_t(y) * image->stride();
    for (std::uint32_t x = 0; x < w; ++x, out += 4) {
      if (bits <= 8) {
        const std::uint32_t per_byte = 8 / bits;
        const std::uint32_t shift = (per_byte - 1 - x % per_byte) * bits;
        const std::uint32_t index = (in_row[x / per_byte] >> shift) & ((1u << bits) - 1);
        if (index >= palette_size) return std::unexpected(msg::fill(msg::kInvalidData, msg::kFormatIco));
        const std::uint8_t* bgr = palette.data() + std::size_t{index} * 4;
        out[0] = bgr[2], out[1] = bgr[1], out[2] = bgr[0], out[3] = 255;
      } else {
        const std::uint8_t* bgr = in_row + std::size_t{x} * (bits / 8);
        out[0] = bgr[2], out[1] = bgr[1], out[2] = bgr[0];
        out[3] = bits == 32 ? bgr[3] : 255;
        any_alpha = any_alpha || out[3] != 0;
      }
    }
  }
  if (bits == 32 && (any_alpha || !has_mask)) {
    if (!any_alpha) {
      for (std::size_t i = 3; i < image->pixels.size(); i += 4) image->pixels.data()[i] = 255;
    }
    return image;
  }
  for (std::uint32_t y = h; y-- > 0;) {
    if (!in.read_exact(row.data(), mask_row_bytes)) return std::unexpected(truncated());
    const std::uint8_t* mask = row.data();
    std::uint8_t* out = image->pixels.data() + std::size_t(y) * image->stride();
    for (std::uint32_t x = 0; x < w; ++x) {
      if ((mask[x / 8] >> (7 - x % 8)) & 1) out[std::size_t{x} * 4 + 3] = 0;
      else out[std::size_t{x} * 4 + 3] = 255;
    }
  }
  return image;
}

}  // namespace

Decoded decode_ico(Source& in) {
  std::array<std::uint8_t, 6> head{};
  if (!in.read_exact(head.data(), head.size())) return std::unexpected(truncated());
  ByteReader r(head);
  const std::uint16_t reserved = r.u16le();
  const std::uint16_t type = r.u16le();
  const std::uint16_t count = r.u16le();
  if (reserved != 0 || (type != 1 && type != 2)) return std::unexpected(bad_header());
  if (count == 0) return std::unexpected(msg::fill(msg::kNoImageInFile, msg::kFormatIco));

  Entry best;
  for (std::uint16_t i = 0; i < count; ++i) {
    std::array<std::uint8_t, 16> fields{};
    if (!in.read_exact(fields.data(), fields.size())) return std::unexpected(truncated());
    ByteReader e(fields);
    const std::uint32_t w = e.u8(), h = e.u8();
    e.skip(4);  // colour count, reserved, planes or hotspot x
    const std::uint16_t bits = e.u16le();
    const Entry entry{std::uint64_t{w ? w : 256} * (h ? h : 256), bits, e.u32le(), e.u32le()};
    if (entry.size == 0 || entry.offset < 6 + 16 * std::size_t{count}) return std::unexpected(bad_header());
    if (best.size == 0 || entry.pixels > best.pixels || (entry.pixels == best.pixels && entry.bits > best.bits)) {
      best = entry;
    }
  }
  if (best.offset > in.size() || best.size > in.size() - best.offset) return std::unexpected(truncated());
  in.narrow(best.offset, best.size);
  std::array<std::uint8_t, sizeof kPngSignature> signature{};
  const bool png = in.read_exact(signature.data(), signature.size()) &&
                   std::memcmp(signature.data(), kPngSignature, sizeof kPngSignature) == 0;
  in.seek(0);
  return png ? decode_png(in) : decode_bitmap(in);
}

}  // namespace vantorel::formats
