// Radiance HDR (RGBE), read by our own strict reader into 32-bit float RGB.
//
// stb_image's loader in the packaged version loops forever on a run of
// length zero (as in a cut file), so it is not used for this format.
//
// Layout: a "#?RADIANCE" (or "#?RGBE") line, header lines up to an empty
// line (FORMAT must be 32-bit_rle_rgbe when given), the resolution line
// "-Y <height> +X <width>", then one scanline after another, each either
// flat RGBE pixels or, for widths 8 to 32767, the run-length form that starts
// with 2, 2 and the width.
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "engine/formats/formats.hpp"
#include "engine/formats/stream_reading.hpp"
#include "messages.hpp"

namespace vantorel::formats {
namespace {

std::string truncated() { return msg::fill(msg::kTruncatedData, msg::kFormatHdr); }
std::string bad_header() { return msg::fill(msg::kInvalidHeader, msg::kFormatHdr); }
std::string bad_data() { return msg::fill(msg::kInvalidData, msg::kFormatHdr); }

// The longest header line that is looked at: the resolution line and every
// variable are far shorter; a longer line is a comment or a value that is
// not needed.
constexpr std::size_t kMaxLine = 4096;
// The magic line, the longer of "#?RADIANCE" and "#?RGBE".
constexpr std::size_t kMaxMagic = 10;

bool parse_number(std::string_view& text, std::uint32_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

bool consume(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

void rgbe_to_float(const std::uint8_t* rgbe, float* out) {
  if (rgbe[3] == 0) {
    out[0] = out[1] = out[2] = 0.0f;
    return;
  }
  const float scale = std::ldexp(1.0f, int{rgbe[3]} - (128 + 8));
  for (int c = 0; c < 3; ++c) out[c] = static_cast<float>(rgbe[c]) * scale;
}

enum class Scanline { Read, Bad, Cut };

// One run-length scanline: four planes (R, G, B, E) of `width` bytes each.
Scanline read_rle_scanline(ByteStream& s, std::uint32_t width, std::uint8_t* planes) {
  for (int plane = 0; plane < 4; ++plane) {
    std::uint8_t* out = planes + std::size_t(plane) * width;
    std::uint32_t x = 0;
    while (x < width) {
      const int c = s.get();
      if (c == -1) return Scanline::Cut;
      if (c == 0) return Scanline::Bad;
      auto count = static_cast<std::uint32_t>(c);
      if (count > 128) {
        count -= 128;
        const int value = s.get();
        if (value == -1) return Scanline::Cut;
        if (count > width - x) return Scanline::Bad;
        std::memset(out + x, value, count);
      } else {
        if (count > width - x) return Scanline::Bad;
        if (!s.read(out + x, count)) return Scanline::Cut;
      }
      x += count;
    }
  }
  return Scanline::Read;
}

}  // namespace

Decoded decode_hdr(Source& in) {
  std::uint32_t width = 0, height = 0;
  {
    ByteStream s(in);
    std::string line;
    // A file of another kind fails here, on its first bytes.
    const auto magic = s.line(line, kMaxMagic);
    if (magic == ByteStream::Line::Cut) return std::unexpected(truncated());
    if (magic == ByteStream::Line::Long || (line != "#?RADIANCE" && line != "#?RGBE")) {
      return std::unexpected(bad_header());
    }
    for (;;) {
      const auto read = s.line(line, kMaxLine);
      if (read == ByteStream::Line::Cut) return std::unexpected(truncated());
      if (line.empty()) break;
      if (line.starts_with("FORMAT=") && line != "FORMAT=32-bit_rle_rgbe") {
        return std::unexpected(msg::fill(msg::kUnsupportedPixelFormat, msg::kFormatHdr, line.substr(7)));
      }
      if (read == ByteStream::Line::Long && !s.skip_line()) return std::unexpected(truncated());
    }
    const auto read = s.line(line, kMaxLine);
    if (read == ByteStream::Line::Cut) return std::unexpected(truncated());
    std::string_view text = line;
    if (read == ByteStream::Line::Long || !consume(text, "-Y ") || !parse_number(text, height) ||
        !consume(text, " +X ") || !parse_number(text, width) || !text.empty()) {
      return std::unexpected(bad_header());
    }
  }
  if (width == 0 || height == 0) return std::unexpected(msg::fill(msg::kImageEmpty, msg::kFormatHdr));
  if (!within_limit(width, height, bytes_per_pixel(PixelType::RgbF32)))
    return std::unexpected(too_large(width, height));
  // The smallest a scanline can be: flat pixels, or the run-length header
  // and, in each of the four planes, one two-byte run per 127 pixels. A file
  // too short for all its scanlines fails here, before any allocation.
  const bool rle_possible = width >= 8 && width < 32768;
  const std::uint64_t flat_row = std::uint64_t{width} * 4;
  const std::uint64_t min_row =
      rle_possible ? std::min<std::uint64_t>(flat_row, 4 + 8 * ((width + 126) / 127)) : flat_row;
  if (min_row * height > in.remaining()) return std::unexpected(truncated());
  auto image = new_image(msg::kFormatHdr, width, height, PixelType::RgbF32);
  if (!image) return image;

  // A scanline's RGBE bytes: the four planes of the run-length form, or the
  // flat pixels.
  std::vector<std::uint8_t> row(std::size_t{width} * 4);
  ByteStream s(in);
  auto* out = reinterpret_cast<float*>(image->pixels.data());
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t head[4];
    if (!s.read(head, 4)) return std::unexpected(truncated());
    if (rle_possible && head[0] == 2 && head[1] == 2 && (head[2] & 0x80) == 0) {
      if ((std::uint32_t{head[2]} << 8 | head[3]) != width) return std::unexpected(bad_data());
      const Scanline read = read_rle_scanline(s, width, row.data());
      if (read != Scanline::Read) return std::unexpected(read == Scanline::Bad ? bad_data() : truncated());
      const std::uint8_t* planes = row.data();
      for (std::uint32_t x = 0; x < width; ++x, out += 3) {
        const std::uint8_t rgbe[4] = {planes[x], planes[width + x], planes[2 * std::size_t{width} + x],
                                      planes[3 * std::size_t{width} + x]};
        rgbe_to_float(rgbe, out);
      }
      continue;
    }
    // A flat scanline: the four bytes were its first pixel.
    std::memcpy(row.data(), head, 4);
    if (!s.read(row.data() + 4, row.size() - 4)) return std::unexpected(truncated());
    for (std::uint32_t x = 0; x < width; ++x, out += 3) rgbe_to_float(row.data() + std::size_t{x} * 4, out);
  }
  return image;
}

}  // namespace vantorel::formats
