// QOI, read by our own strict reader as the file is read. The pixels are
// exactly what qoi.h's decoder gives for a whole file; unlike qoi.h, which
// repeats the last pixel when the data runs out, a file whose chunks do not
// cover every pixel, or that lacks the end marker after them, is cut short
// and fails.
#include <array>

#include "engine/formats/formats.hpp"
#include "engine/formats/stream_reading.hpp"
#include "messages.hpp"

namespace vantorel::formats {
namespace {

constexpr std::size_t kHeaderSize = 14;
constexpr std::uint8_t kEndMarker[8] = {0, 0, 0, 0, 0, 0, 0, 1};

// The chunk tags: two-bit tags in the top bits, or a whole byte.
constexpr std::uint8_t kOpIndex = 0x00;
constexpr std::uint8_t kOpDiff = 0x40;
constexpr std::uint8_t kOpLuma = 0x80;
constexpr std::uint8_t kOpRgb = 0xFE;
constexpr std::uint8_t kOpRgba = 0xFF;
constexpr std::uint8_t kTagMask = 0xC0;

std::string truncated() { return msg::fill(msg::kTruncatedData, msg::kFormatQoi); }

struct Pixel {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

unsigned hash(const Pixel& p) { return (p.r * 3u + p.g * 5u + p.b * 7u + p.a * 11u) % 64; }

// Decodes the chunks after the header into `image` (3 or 4 channels) and
// checks the end marker after them. False when the data ends first.
bool read_chunks(ByteStream& s, Image& image, unsigned channels) {
  // The index starts as transparent black; the first pixel is opaque black.
  std::array<Pixel, 64> index;
  index.fill(Pixel{0, 0, 0, 0});
  Pixel px;
  std::uint32_t run = 0;
  std::uint8_t* out = image.pixels.data();
  const std::uint8_t* const end = out + image.pixels.size();
  for (; out != end; out += channels) {
    if (run > 0) {
      --run;
    } else {
      const int b1 = s.get();
      if (b1 == -1) return false;
      if (b1 == kOpRgb || b1 == kOpRgba) {
        std::uint8_t v[4];
        if (!s.read(v, b1 == kOpRgb ? 3 : 4)) return false;
        px.r = v[0], px.g = v[1], px.b = v[2];
        if (b1 == kOpRgba) px.a = v[3];
      } else if ((b1 & kTagMask) == kOpIndex) {
        px = index[static_cast<std::size_t>(b1)];
      } else if ((b1 & kTagMask) == kOpDiff) {
        px.r = static_cast<std::uint8_t>(px.r + ((b1 >> 4) & 3) - 2);
        px.g = static_cast<std::uint8_t>(px.g + ((b1 >> 2) & 3) - 2);
        px.b = static_cast<std::uint8_t>(px.b + (b1 & 3) - 2);
      } else if ((b1 & kTagMask) == kOpLuma) {
        const int b2 = s.get();
        if (b2 == -1) return false;
        const int vg = (b1 & 0x3F) - 32;
        px.r = static_cast<std::uint8_t>(px.r + vg - 8 + ((b2 >> 4) & 0x0F));
        px.g = static_cast<std::uint8_t>(px.g + vg);
        px.b = static_cast<std::uint8_t>(px.b + vg - 8 + (b2 & 0x0F));
      } else {  // a run: this pixel and as many more as the tag says
        run = static_cast<std::uint32_t>(b1 & 0x3F);
      }
      index[hash(px)] = px;
    }
    out[0] = px.r;
    out[1] = px.g;
    out[2] = px.b;
    if (channels == 4) out[3] = px.a;
  }
  std::uint8_t marker[sizeof kEndMarker];
  return s.read(marker, sizeof marker) && std::memcmp(marker, kEndMarker, sizeof marker) == 0;
}

}  // namespace

Decoded decode_qoi(Source& in) {
  std::array<std::uint8_t, kHeaderSize> header{};
  if (!in.read_exact(header.data(), header.size())) return std::unexpected(truncated());
  ByteReader r(header);
  const std::uint32_t magic = r.u32be();
  const std::uint32_t width = r.u32be();
  const std::uint32_t height = r.u32be();
  const std::uint8_t channels = r.u8();
  const std::uint8_t colorspace = r.u8();
  if (magic != 0x716f6966u /* "qoif" */ || (channels != 3 && channels != 4) || colorspace > 1) {
    return std::unexpected(msg::fill(msg::kInvalidHeader, msg::kFormatQoi));
  }
  const PixelType type = channels == 4 ? PixelType::Rgba8 : PixelType::Rgb8;
  if (width == 0 || height == 0) return std::unexpected(msg::fill(msg::kImageEmpty, msg::kFormatQoi));
  if (!within_limit(width, height, channels)) return std::unexpected(too_large(width, height));
  // Every chunk is at least one byte and covers at most 62 pixels: a file
  // too short for the image fails before memory is reserved for it.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if ((pixels + 61) / 62 + sizeof kEndMarker > in.remaining()) return std::unexpected(truncated());
  auto image = new_image(msg::kFormatQoi, width, height, type);
  if (!image) return image;
  ByteStream s(in);
  if (!read_chunks(s, *image, channels)) return std::unexpected(truncated());
  return image;
}

}  // namespace vantorel::formats
