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
#include <vector>

#include "engine/formats/formats.hpp"
#include "messages.hpp"

namespace vantorel::formats {
namespace {

std::string truncated() { return msg::fill(msg::kTruncatedData, msg::kFormatHdr); }
std::string bad_header() { return msg::fill(msg::kInvalidHeader, msg::kFormatHdr); }
std::string bad_data() { return msg::fill(msg::kInvalidData, msg::kFormatHdr); }

// The next line without its newline; fails when no newline is left.
std::expected<std::string_view, std::string> next_line(Bytes data, std::size_t& pos) {
  const std::size_t left = data.size() - pos;
  if (left == 0) return std::unexpected(truncated());
  const auto* start = reinterpret_cast<const char*>(data.data() + pos);
  const auto* end = static_cast<const char*>(std::memchr(start, '\n', left));
  if (!end) return std::unexpected(truncated());
  pos += static_cast<std::size_t>(end - start) + 1;
  return std::string_view(start, static_cast<std::size_t>(end - start));
}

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

// One run-length scanline: four planes (R, G, B, E) of `width` bytes each.
bool read_rle_scanline(ByteReader& r, std::uint32_t width, std::uint8_t* planes) {
  for (int plane = 0; plane < 4; ++plane) {
    std::uint8_t* out = planes + std::size_t(plane) * width;
    std::uint32_t x = 0;
    while (x < width) {
      std::uint32_t count = r.u8();
      if (!r.ok() || count == 0) return false;
      if (count > 128) {
        count -= 128;
        const std::uint8_t value = r.u8();
        if (!r.ok() || count > width - x) return false;
        std::memset(out + x, value, count);
      } else {
        const std::uint8_t* literal = r.here();
        if (count > width - x || !r.skip(count)) return false;
        std::memcpy(out + x, literal, count);
      }
      x += count;
    }
  }
  return true;
}

}  // namespace

Decoded decode_hdr_whole(Bytes data) {
  std::size_t pos = 0;
  auto magic = next_line(data, pos);
  if (!magic) return std::unexpected(magic.error());
  if (*magic != "#?RADIANCE" && *magic != "#?RGBE") return std::unexpected(bad_header());
  for (;;) {
    auto line = next_line(data, pos);
    if (!line) return std::unexpected(line.error());
    if (line->empty()) break;
    if (line->starts_with("FORMAT=") && *line != "FORMAT=32-bit_rle_rgbe") {
      return std::unexpected(msg::fill(msg::kUnsupportedPixelFormat, msg::kFormatHdr, line->substr(7)));
    }
  }
  auto resolution = next_line(data, pos);
  if (!resolution) return std::unexpected(resolution.error());
  std::string_view text = *resolution;
  std::uint32_t width = 0, height = 0;
  if (!consume(text, "-Y ") || !parse_number(text, height) || !consume(text, " +X ") || !parse_number(text, width) ||
      !text.empty()) {
    return std::unexpected(bad_header());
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
  if (min_row * height > data.size() - pos) return std::unexpected(truncated());
  auto image = new_image(msg::kFormatHdr, width, height, PixelType::RgbF32);
  if (!image) return image;

  std::vector<std::uint8_t> planes(rle_possible ? std::size_t{width} * 4 : 0);
  ByteReader r(data, pos);
  auto* out = reinterpret_cast<float*>(image->pixels.data());
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* head = r.here();
    if (r.remaining() < 4) return std::unexpected(truncated());
    if (rle_possible && head[0] == 2 && head[1] == 2 && (head[2] & 0x80) == 0) {
      if ((std::uint32_t{head[2]} << 8 | head[3]) != width) return std::unexpected(bad_data());
      r.skip(4);
      if (!read_rle_scanline(r, width, planes.data())) return std::unexpected(r.ok() ? bad_data() : truncated());
      for (std::uint32_t x = 0; x < width; ++x, out += 3) {
        const std::uint8_t rgbe[4] = {planes[x], planes[width + x], planes[2 * std::size_t{width} + x],
                                      planes[3 * std::size_t{width} + x]};
        rgbe_to_float(rgbe, out);
      }
      continue;
    }
    if (r.remaining() / 4 < width) return std::unexpected(truncated());
    for (std::uint32_t x = 0; x < width; ++x, out += 3) {
      rgbe_to_float(r.here(), out);
      r.skip(4);
    }
  }
  return image;
}

Decoded decode_hdr(Source& in) { return with_whole_input(in, decode_hdr_whole); }

}  // namespace vantorel::formats
