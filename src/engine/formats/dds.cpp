// DirectDraw Surface, read by our own strict reader: the top mip level of
// the first surface, either block-compressed DXT1, DXT3 or DXT5 (decoded to
// RGBA) or uncompressed 16-, 24- or 32-bit RGB with optional alpha described
// by channel bit masks (decoded to RGB, or RGBA when there is an alpha mask).
// The DX10 extended header and other formats are refused.
//
// The 128-byte header is read first; the blocks or pixels after it are read
// a piece at a time as they are decoded.
#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "engine/formats/formats.hpp"
#include "messages.hpp"

namespace vantorel::formats {
namespace {

// Decodes a DDS file after reading its fixed 128-byte header. A FourCC format is matched to DXT1,
// DXT3 or DXT5; the remaining data is checked to be long enough for the block count before an RGBA
// image is allocated. decode_blocks then streams the blocks in pieces, expands each into 16 texels
// and copies them into the image, clipped at the right and bottom edges. Otherwise one Channel is
// built per bit mask, and the masks are validated. Pixels are then read in pieces, assembled as
// little-endian values and scaled to 8 bits per channel.
std::string bad_header() { return msg::fill(msg::kInvalidHeader, msg::kFormatDds); }
std::string truncated() { return msg::fill(msg::kTruncatedData, msg::kFormatDds); }

// Bits of the pixel-format flags: the alpha mask is meaningful, the FourCC code is set, the RGB
// masks are set.
constexpr std::uint32_t kAlphaPixels = 0x1;
constexpr std::uint32_t kFourCc = 0x4;
constexpr std::uint32_t kRgb = 0x40;
// The 4-byte "DDS " magic followed by the 124-byte header; block or pixel data starts at this
// offset.
constexpr std::size_t kDataOffset = 4 + 124;

// Packs the first character into the low byte, matching the code field as read by u32le.
constexpr std::uint32_t fourcc(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
         std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

// ---- Block compression ----

struct Colour {
  std::uint8_t r, g, b;
};

Colour from_565(std::uint16_t v) {
  // Example: r = 31 gives (31 * 527 + 23) >> 6 = 255, and r = 16 gives 8455 >> 6 = 132, which is
  // 16 * 255 / 31 rounded.
  const unsigned r = v >> 11, g = (v >> 5) & 0x3F, b = v & 0x1F;
  // Exact rounding of r * 255 / 31 and g * 255 / 63.
  return {std::uint8_t((r * 527 + 23) >> 6), std::uint8_t((g * 259 + 33) >> 6), std::uint8_t((b * 527 + 23) >> 6)};
}

std::uint8_t mix(unsigned a, unsigned b, unsigned wa, unsigned wb) {
  // Weighted mean rounded to nearest, e.g. a = 0, b = 255, weights 2 and 1: (255 + 1) / 3 = 85.
  return static_cast<std::uint8_t>((a * wa + b * wb + (wa + wb) / 2) / (wa + wb));
}

// Writes the 4 x 4 colours of a colour block as RGBA. `allow_transparent`
// lets a block with colour0 <= colour1 use its fourth entry as transparent
// black (DXT1 only).
void decode_colour_block(const std::uint8_t* block, std::uint8_t rgba[16][4], bool allow_transparent) {
  // The raw 16-bit endpoints, not the decoded colours, are compared to choose the mode below.
  const auto c0 = static_cast<std::uint16_t>(block[0] | block[1] << 8);
  const auto c1 = static_cast<std::uint16_t>(block[2] | block[3] << 8);
  const Colour a = from_565(c0), b = from_565(c1);
  std::uint8_t palette[4][4] = {{a.r, a.g, a.b, 255}, {b.r, b.g, b.b, 255}};
  // Four-colour mode, which DXT3 and DXT5 always use: entry 2 is (2a + b) / 3 and entry 3 is (a +
  // 2b) / 3.
  if (c0 > c1 || !allow_transparent) {
    for (int i = 0; i < 2; ++i) {
      const unsigned wa = i == 0 ? 2 : 1, wb = 3 - wa;
      palette[2 + i][0] = mix(a.r, b.r, wa, wb);
      palette[2 + i][1] = mix(a.g, b.g, wa, wb);
      palette[2 + i][2] = mix(a.b, b.b, wa, wb);
      palette[2 + i][3] = 255;
    }
  } else {
    palette[2][0] = mix(a.r, b.r, 1, 1);
    palette[2][1] = mix(a.g, b.g, 1, 1);
    palette[2][2] = mix(a.b, b.b, 1, 1);
    palette[2][3] = 255;
    // Three-colour mode: index 3 is transparent black, with alpha 0 as well.
    palette[3][0] = palette[3][1] = palette[3][2] = palette[3][3] = 0;
  }
  // Sixteen 2-bit indices, texel i (row * 4 + column) in bits 2i and 2i + 1.
  const std::uint32_t indices = std::uint32_t(block[4]) | std::uint32_t(block[5]) << 8 | std::uint32_t(block[6]) << 16 |
                                std::uint32_t(block[7]) << 24;
  for (int i = 0; i < 16; ++i) std::memcpy(rgba[i], palette[(indices >> (2 * i)) & 3], 4);
}

void decode_explicit_alpha(const std::uint8_t* block, std::uint8_t rgba[16][4]) {
  // 4-bit alpha, the low nibble first; multiplying by 17 maps 15 to 255.
  for (int i = 0; i < 16; ++i) rgba[i][3] = static_cast<std::uint8_t>(((block[i / 2] >> (4 * (i % 2))) & 0xF) * 17);
}

void decode_interpolated_alpha(const std::uint8_t* block, std::uint8_t rgba[16][4]) {
  const unsigned a0 = block[0], a1 = block[1];
  std::uint8_t alpha[8] = {std::uint8_t(a0), std::uint8_t(a1)};
  // a0 > a1: six interpolated steps, e.g. a0 = 255, a1 = 0 gives alpha[2] = (1530 + 3) / 7 = 219;
  // otherwise four steps plus fixed 0 and 255.
  if (a0 > a1) {
    for (unsigned i = 1; i < 7; ++i) alpha[i + 1] = mix(a0, a1, 7 - i, i);
  } else {
    for (unsigned i = 1; i < 5; ++i) alpha[i + 1] = mix(a0, a1, 5 - i, i);
    alpha[6] = 0;
    alpha[7] = 255;
  }
  std::uint64_t bits = 0;
  // 48 bits of 3-bit indices, one per texel.
  for (int i = 0; i < 6; ++i) bits |= std::uint64_t{block[2 + i]} << (8 * i);
  for (int i = 0; i < 16; ++i) rgba[i][3] = alpha[(bits >> (3 * i)) & 7];
}

enum class Compression { Dxt1, Dxt3, Dxt5 };

// Compressed blocks and uncompressed pixels are read this many bytes at a
// time (a whole number of blocks or pixels of any size).
constexpr std::size_t kPiece = std::size_t{48} << 10;

// Reads the blocks row by row and writes their pixels; false when the data
// ends first.
bool decode_blocks(Source& in, Image& image, Compression kind) {
  const std::uint32_t blocks_x = (image.width + 3) / 4, blocks_y = (image.height + 3) / 4;
  const std::size_t block_bytes = kind == Compression::Dxt1 ? 8 : 16;
  std::vector<std::uint8_t> piece(kPiece);
  // Bounds each read, so the last piece reads only what is left; kPiece is a multiple of 8 and 16,
  // so no block straddles two pieces.
  std::uint64_t unread = std::uint64_t{blocks_x} * blocks_y * block_bytes;
  const std::uint8_t* block = piece.data();
  const std::uint8_t* piece_end = block;
  std::uint8_t rgba[16][4];
  for (std::uint32_t by = 0; by < blocks_y; ++by) {
    for (std::uint32_t bx = 0; bx < blocks_x; ++bx, block += block_bytes) {
      if (block == piece_end) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), unread));
        if (!in.read_exact(piece.data(), n)) return false;
        unread -= n;
        block = piece.data();
        piece_end = block + n;
      }
      if (kind == Compression::Dxt1) {
        decode_colour_block(block, rgba, true);
      } else {
        // DXT3 and DXT5 blocks hold 8 bytes of alpha, then the colour block.
        decode_colour_block(block + 8, rgba, false);
        if (kind == Compression::Dxt3) decode_explicit_alpha(block, rgba);
        else decode_interpolated_alpha(block, rgba);
      }
      // Edge blocks are clipped: a width of 6 gives two block columns, and the second writes only
      // 2 pixels.
      for (std::uint32_t py = 0; py < 4 && by * 4 + py < image.height; ++py) {
        // Each block column is 4 pixels of 4 bytes.
        std::uint8_t* out = image.pixels.data() + std::size_t(by * 4 + py) * image.stride() + std::size_t(bx) * 16;
        const std::uint32_t columns = std::min<std::uint32_t>(4, image.width - bx * 4);
        std::memcpy(out, rgba[std::size_t{py} * 4], std::size_t{columns} * 4);
      }
    }
  }
  return true;
}

// ---- Uncompressed ----

struct Channel {
  std::uint32_t mask = 0, shift = 0, max = 0;
  explicit Channel(std::uint32_t m) : mask(m) {
    if (!m) return;
    shift = static_cast<std::uint32_t>(std::countr_zero(m));
    max = m >> shift;
  }
  // max is the mask shifted down; it is all ones exactly when max + 1 is a power of two. For
  // example, mask 0xF800 gives shift 11 and max 31.
  bool contiguous() const { return mask == 0 || (max & (max + 1)) == 0; }
  std::uint8_t operator()(std::uint32_t pixel) const {
    if (!mask) return 0;
    const std::uint64_t v = (pixel & mask) >> shift;
    // Scales to 0..255 with rounding, e.g. a 5-bit value of 16: (4080 + 15) / 31 = 132.
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

}  // namespace

Decoded decode_dds(Source& in) {
  std::array<std::uint8_t, kDataOffset> header{};
  const std::size_t got = in.read(header.data(), header.size());
  // The magic is checked only when 4 bytes were read; a shorter file is reported as truncated
  // instead.
  if (got >= 4 && std::memcmp(header.data(), "DDS ", 4) != 0) return std::unexpected(bad_header());
  if (got < kDataOffset) return std::unexpected(truncated());
  ByteReader r(header, 4);
  const std::uint32_t header_size = r.u32le();
  r.u32le();  // flags
  const std::uint32_t height = r.u32le();
  const std::uint32_t width = r.u32le();
  r.skip(4 + 4 + 4 + 44);  // pitch, depth, mip count, reserved
  const std::uint32_t format_size = r.u32le();
  const std::uint32_t format_flags = r.u32le();
  const std::uint32_t code = r.u32le();
  const std::uint32_t bit_count = r.u32le();
  const std::uint32_t masks[4] = {r.u32le(), r.u32le(), r.u32le(), r.u32le()};
  if (header_size != 124 || format_size != 32) return std::unexpected(bad_header());
  if (width == 0 || height == 0) return std::unexpected(msg::fill(msg::kImageEmpty, msg::kFormatDds));
  if (!within_limit(width, height, 4)) return std::unexpected(too_large(width, height));

  if (format_flags & kFourCc) {
    Compression kind{};
    if (code == fourcc("DXT1")) kind = Compression::Dxt1;
    else if (code == fourcc("DXT3")) kind = Compression::Dxt3;
    else if (code == fourcc("DXT5")) kind = Compression::Dxt5;
    else {
      // The unknown code is spelled out for the message, with non-printable bytes shown as '?'.
      std::string name;
      for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<char>((code >> (8 * i)) & 0xFF);
        name += (c >= 0x20 && c < 0x7F) ? c : '?';
      }
      return std::unexpected(msg::fill(msg::kUnsupportedPixelFormat, msg::kFormatDds, name));
    }
    const std::uint64_t blocks = std::uint64_t{(width + 3u) / 4} * ((height + 3u) / 4);
    // Checked before allocating, so a short file fails without a full-size image; dividing avoids
    // overflowing the product.
    if (in.remaining() / (kind == Compression::Dxt1 ? 8 : 16) < blocks) return std::unexpected(truncated());
    auto image = new_image(msg::kFormatDds, width, height, PixelType::Rgba8);
    if (!image) return image;
    if (!decode_blocks(in, *image, kind)) return std::unexpected(truncated());
    return image;
  }

  if (!(format_flags & kRgb) || (bit_count != 16 && bit_count != 24 && bit_count != 32)) {
    return std::unexpected(msg::fill(msg::kUnsupportedPixelFormat, msg::kFormatDds,
                                     msg::fill(msg::kDdsPixelFormat, format_flags, bit_count)));
  }
  const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(format_flags & kAlphaPixels ? masks[3] : 0);
  // Masks with bits above the pixel's width are refused.
  const std::uint64_t limit = bit_count == 32 ? 0xFFFFFFFFull : (1ull << bit_count) - 1;
  for (const Channel* c : {&red, &green, &blue, &alpha}) {
    if (!c->contiguous() || c->mask > limit) return std::unexpected(bad_header());
  }
  const std::size_t pixel_bytes = bit_count / 8;
  const std::size_t row_bytes = std::size_t{width} * pixel_bytes;
  // row_bytes is at least 2 here, since width is nonzero and pixels are 2 to 4 bytes.
  if (in.remaining() / row_bytes < height) return std::unexpected(truncated());
  const bool has_alpha = alpha.mask != 0;
  auto image = new_image(msg::kFormatDds, width, height, has_alpha ? PixelType::Rgba8 : PixelType::Rgb8);
  if (!image) return image;
  std::vector<std::uint8_t> piece(kPiece);
  std::uint8_t* out = image->pixels.data();
  for (std::size_t left = std::size_t{width} * height; left > 0;) {
    // Whole pixels per piece; kPiece divides evenly by 2, 3 and 4.
    const std::size_t count = std::min(left, piece.size() / pixel_bytes);
    if (!in.read_exact(piece.data(), count * pixel_bytes)) return std::unexpected(truncated());
    left -= count;
    const std::uint8_t* p = piece.data();
    for (std::size_t i = 0; i < count; ++i, p += pixel_bytes) {
      std::uint32_t v = 0;
      // Pixel bytes are assembled little-endian before the masks are applied.
      for (std::size_t b = 0; b < pixel_bytes; ++b) v |= std::uint32_t{p[b]} << (8 * b);
      *out++ = red(v);
      *out++ = green(v);
      *out++ = blue(v);
      if (has_alpha) *out++ = alpha(v);
    }
  }
  return image;
}

}  // namespace vantorel::formats
