// The Netpbm family, read by our own strict reader: PBM, PGM and PPM in their
// plain (ASCII, P1-P3) and raw (binary, P4-P6) forms, and PAM (P7) with the
// tuple types BLACKANDWHITE, GRAYSCALE and RGB, each optionally with _ALPHA.
// Whichever of the extensions the file has, its magic number decides the
// variant.
//
// Samples with a maxval up to 255 become 8-bit, above that 16-bit; a maxval
// other than 255 or 65535 is scaled to the full range. PBM's 1 is black.
// A sample above maxval, a missing sample or a malformed header fails; bytes
// after the first image are ignored.
#include <array>
#include <optional>

#include "engine/formats/formats.hpp"
#include "messages.hpp"

namespace vantorel::formats {
namespace {

std::string bad_header() { return msg::fill(msg::kInvalidHeader, msg::kFormatPnm); }
std::string bad_data() { return msg::fill(msg::kInvalidData, msg::kFormatPnm); }
std::string truncated() { return msg::fill(msg::kTruncatedData, msg::kFormatPnm); }

bool is_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

struct Header {
  int kind = 0;  // the digit of the magic number
  std::uint32_t width = 0, height = 0, depth = 1, maxval = 1;
  bool bitmap = false;     // PBM: one bit a sample, 1 = black
  std::size_t raster = 0;  // offset of the first sample
};

// Skips whitespace and comments (from '#' to the end of the line) between
// header fields. Returns whether anything was skipped.
bool skip_separators(Bytes data, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < data.size()) {
    if (is_space(data[pos])) {
      ++pos;
    } else if (data[pos] == '#') {
      while (pos < data.size() && data[pos] != '\n') ++pos;
    } else {
      break;
    }
  }
  return pos != start;
}

// A decimal number up to `max`; fails on overflow or when there is none.
std::optional<std::uint32_t> read_number(Bytes data, std::size_t& pos, std::uint32_t max) {
  if (pos >= data.size() || !is_digit(data[pos])) return std::nullopt;
  std::uint64_t value = 0;
  while (pos < data.size() && is_digit(data[pos])) {
    value = value * 10 + (data[pos] - '0');
    if (value > max) return std::nullopt;
    ++pos;
  }
  return static_cast<std::uint32_t>(value);
}

std::expected<Header, std::string> read_classic_header(Bytes data, Header h) {
  std::size_t pos = 2;
  const bool has_maxval = !h.bitmap;
  std::uint32_t fields[3] = {};
  const int count = has_maxval ? 3 : 2;
  for (int i = 0; i < count; ++i) {
    if (!skip_separators(data, pos)) return std::unexpected(pos >= data.size() ? truncated() : bad_header());
    const auto value = read_number(data, pos, i == 2 ? 65535u : UINT32_MAX);
    if (!value) return std::unexpected(pos >= data.size() ? truncated() : bad_header());
    fields[i] = *value;
  }
  h.width = fields[0];
  h.height = fields[1];
  h.maxval = has_maxval ? fields[2] : 1;
  if (h.maxval == 0) return std::unexpected(bad_header());
  // One whitespace character separates the header from the raster.
  if (pos >= data.size()) return std::unexpected(truncated());
  if (!is_space(data[pos])) return std::unexpected(bad_header());
  h.raster = pos + 1;
  return h;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(static_cast<std::uint8_t>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && is_space(static_cast<std::uint8_t>(s.back()))) s.remove_suffix(1);
  return s;
}

std::optional<std::uint32_t> parse_value(std::string_view text, std::uint32_t max) {
  const Bytes bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::size_t pos = 0;
  const auto value = read_number(bytes, pos, max);
  if (!value || pos != text.size()) return std::nullopt;
  return value;
}

std::expected<Header, std::string> read_pam_header(Bytes data, Header h) {
  std::size_t pos = 2;
  if (pos >= data.size()) return std::unexpected(truncated());
  if (data[pos] != '\n') return std::unexpected(bad_header());
  ++pos;
  std::optional<std::uint32_t> width, height, depth, maxval;
  std::string tuple;
  for (;;) {
    const auto* start = reinterpret_cast<const char*>(data.data() + pos);
    const auto* end = static_cast<const char*>(std::memchr(start, '\n', data.size() - pos));
    if (!end) return std::unexpected(truncated());
    pos += static_cast<std::size_t>(end - start) + 1;
    const std::string_view line = trim(std::string_view(start, static_cast<std::size_t>(end - start)));
    if (line.empty() || line.front() == '#') continue;
    const std::size_t split = line.find_first_of(" \t");
    const std::string_view key = line.substr(0, split);
    const std::string_view value = split == std::string_view::npos ? std::string_view{} : trim(line.substr(split));
    if (key == "ENDHDR") break;
    if (key == "WIDTH") width = parse_value(value, UINT32_MAX);
    else if (key == "HEIGHT") height = parse_value(value, UINT32_MAX);
    else if (key == "DEPTH") depth = parse_value(value, UINT32_MAX);
    else if (key == "MAXVAL") maxval = parse_value(value, 65535);
    else if (key == "TUPLTYPE") {
      if (!tuple.empty()) tuple += ' ';
      tuple += value;
      continue;
    } else {
      return std::unexpected(bad_header());
    }
    // A key given without a valid number.
    if ((key == "WIDTH" && !width) || (key == "HEIGHT" && !height) || (key == "DEPTH" && !depth) ||
        (key == "MAXVAL" && !maxval)) {
      return std::unexpected(bad_header());
    }
  }
  if (!width || !height || !depth || !maxval || *maxval == 0) return std::unexpected(bad_header());
  h.width = *width;
  h.height = *height;
  h.depth = *depth;
  h.maxval = *maxval;
  h.raster = pos;

  struct Tuple {
    std::string_view name;
    std::uint32_t depth;
  };
  constexpr std::array kTuples{Tuple{"BLACKANDWHITE", 1},       Tuple{"GRAYSCALE", 1},       Tuple{"RGB", 3},
                               Tuple{"BLACKANDWHITE_ALPHA", 2}, Tuple{"GRAYSCALE_ALPHA", 2}, Tuple{"RGB_ALPHA", 4}};
  if (tuple.empty()) {
    if (h.depth < 1 || h.depth > 4) {
      return std::unexpected(
          msg::fill(msg::kUnsupportedPixelFormat, msg::kFormatPnm, msg::fill(msg::kPnmDepth, h.depth)));
    }
    return h;
  }
  for (const auto& t : kTuples) {
    if (tuple != t.name) continue;
    if (t.depth != h.depth || (t.name.starts_with("BLACKANDWHITE") && h.maxval != 1)) {
      return std::unexpected(bad_header());
    }
    return h;
  }
  return std::unexpected(msg::fill(msg::kUnsupportedPixelFormat, msg::kFormatPnm, tuple));
}

PixelType pixel_type(std::uint32_t channels, bool wide) {
  constexpr PixelType kNarrow[] = {PixelType::Gray8, PixelType::GrayA8, PixelType::Rgb8, PixelType::Rgba8};
  constexpr PixelType kWide[] = {PixelType::Gray16, PixelType::GrayA16, PixelType::Rgb16, PixelType::Rgba16};
  return wide ? kWide[channels - 1] : kNarrow[channels - 1];
}

// Scales samples of 0..maxval to the full 8- or 16-bit range.
struct Scale {
  std::uint32_t maxval;
  std::uint32_t full;
  std::uint32_t operator()(std::uint32_t v) const {
    if (maxval == full) return v;
    return static_cast<std::uint32_t>((std::uint64_t{v} * full + maxval / 2) / maxval);
  }
};

// P4: rows of bits, each row padded to a whole byte.
void read_bitmap(const Header& h, const std::uint8_t* in, Image& image) {
  const std::size_t row_bytes = (std::size_t{h.width} + 7) / 8;
  std::uint8_t* out = image.pixels.data();
  for (std::uint32_t y = 0; y < h.height; ++y, in += row_bytes) {
    for (std::uint32_t x = 0; x < h.width; ++x) *out++ = (in[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
  }
}

// P5, P6, P7: samples of one byte, or two big-endian bytes above 255.
bool read_binary(const Header& h, const std::uint8_t* in, Image& image) {
  const std::size_t samples = std::size_t{h.width} * h.height * h.depth;
  if (h.maxval <= 255) {
    std::uint8_t* out = image.pixels.data();
    if (h.maxval == 255) {
      std::memcpy(out, in, samples);
      return true;
    }
    const Scale scale{h.maxval, 255};
    for (std::size_t i = 0; i < samples; ++i) {
      if (in[i] > h.maxval) return false;
      out[i] = static_cast<std::uint8_t>(scale(in[i]));
    }
    return true;
  }
  auto* out = reinterpret_cast<std::uint16_t*>(image.pixels.data());
  const Scale scale{h.maxval, 65535};
  for (std::size_t i = 0; i < samples; ++i, in += 2) {
    const std::uint32_t v = load_be16(in);
    if (v > h.maxval) return false;
    out[i] = static_cast<std::uint16_t>(scale(v));
  }
  return true;
}

// P1, P2, P3: whitespace-separated decimal samples; P1 samples are single
// digits that need no separator.
std::expected<void, std::string> read_plain(const Header& h, Bytes data, Image& image) {
  const std::size_t samples = std::size_t{h.width} * h.height * h.depth;
  std::size_t pos = h.raster;
  const bool wide = h.maxval > 255;
  const Scale scale{h.maxval, wide ? 65535u : 255u};
  for (std::size_t i = 0; i < samples; ++i) {
    while (pos < data.size() && is_space(data[pos])) ++pos;
    if (pos >= data.size()) return std::unexpected(truncated());
    std::uint32_t value = 0;
    if (h.bitmap) {
      if (data[pos] != '0' && data[pos] != '1') return std::unexpected(bad_data());
      value = data[pos++] == '1' ? 0 : 255;
    } else {
      const auto v = read_number(data, pos, h.maxval);
      if (!v || (pos < data.size() && !is_space(data[pos]))) return std::unexpected(bad_data());
      value = scale(*v);
    }
    if (wide) reinterpret_cast<std::uint16_t*>(image.pixels.data())[i] = static_cast<std::uint16_t>(value);
    else image.pixels.data()[i] = static_cast<std::uint8_t>(value);
  }
  return {};
}

}  // namespace

Decoded decode_pnm_whole(Bytes data) {
  if (data.size() < 2) return std::unexpected(truncated());
  if (data[0] != 'P' || data[1] < '1' || data[1] > '7') return std::unexpected(bad_header());
  Header h;
  h.kind = data[1] - '0';
  h.bitmap = h.kind == 1 || h.kind == 4;
  h.depth = (h.kind == 3 || h.kind == 6) ? 3 : 1;
  auto header = h.kind == 7 ? read_pam_header(data, h) : read_classic_header(data, h);
  if (!header) return std::unexpected(header.error());
  h = *header;
  if (h.width == 0 || h.height == 0) return std::unexpected(msg::fill(msg::kImageEmpty, msg::kFormatPnm));

  const bool wide = h.maxval > 255;
  const PixelType type = pixel_type(h.depth, wide);
  if (!within_limit(h.width, h.height, bytes_per_pixel(type))) return std::unexpected(too_large(h.width, h.height));

  // The raster must be there before memory is reserved for it.
  const std::size_t available = data.size() - h.raster;
  const std::size_t samples = std::size_t{h.width} * h.height * h.depth;
  const bool plain = h.kind <= 3;
  std::size_t needed = 0;
  if (h.kind == 4) needed = (std::size_t{h.width} + 7) / 8 * h.height;
  else if (!plain) needed = samples * (wide ? 2 : 1);
  else needed = h.bitmap ? samples : samples * 2 - 1;  // a digit and a separator each
  if (available < needed) return std::unexpected(truncated());

  auto image = new_image(msg::kFormatPnm, h.width, h.height, type);
  if (!image) return image;
  if (plain) {
    auto read = read_plain(h, data, *image);
    if (!read) return std::unexpected(read.error());
  } else if (h.kind == 4) {
    read_bitmap(h, data.data() + h.raster, *image);
  } else if (!read_binary(h, data.data() + h.raster, *image)) {
    return std::unexpected(bad_data());
  }
  return image;
}

Decoded decode_pnm(Source& in) { return with_whole_input(in, decode_pnm_whole); }

}  // namespace vantorel::formats
