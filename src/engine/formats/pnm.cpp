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
//
// The header is read a byte at a time; raw samples are read straight into
// the image and converted there, so the file's bytes are never held beside
// the decoded image.
#include <array>
#include <optional>
#include <vector>

#include "engine/formats/formats.hpp"
#include "engine/formats/stream_reading.hpp"
#include "messages.hpp"

namespace vantorel::formats {
namespace {

std::string bad_header() { return msg::fill(msg::kInvalidHeader, msg::kFormatPnm); }
std::string bad_data() { return msg::fill(msg::kInvalidData, msg::kFormatPnm); }
std::string truncated() { return msg::fill(msg::kTruncatedData, msg::kFormatPnm); }

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The longest PAM header line other than a comment, and the most its tuple
// type lines may add up to.
constexpr std::size_t kMaxLine = 4096;

struct Header {
  int kind = 0;  // the digit of the magic number
  std::uint32_t width = 0, height = 0, depth = 1, maxval = 1;
  bool bitmap = false;  // PBM: one bit a sample, 1 = black
};

// Skips whitespace and comments (from '#' to the end of the line) between
// header fields. Returns whether anything was skipped.
bool skip_separators(ByteStream& s) {
  bool skipped = false;
  for (int c = s.peek();; c = s.peek()) {
    if (is_space(c)) {
      s.get();
    } else if (c == '#') {
      while (s.peek() != -1 && s.peek() != '\n') s.get();
    } else {
      return skipped;
    }
    skipped = true;
  }
}

// A decimal number up to `max`; fails on overflow or when there is none,
// leaving the stream at the byte that ended it.
std::optional<std::uint32_t> read_number(ByteStream& s, std::uint32_t max) {
  if (!is_digit(s.peek())) return std::nullopt;
  std::uint64_t value = 0;
  while (is_digit(s.peek())) {
    value = value * 10 + static_cast<std::uint64_t>(s.peek() - '0');
    if (value > max) return std::nullopt;
    s.get();
  }
  return static_cast<std::uint32_t>(value);
}

std::expected<Header, std::string> read_classic_header(ByteStream& s, Header h) {
  const bool has_maxval = !h.bitmap;
  std::uint32_t fields[3] = {};
  const int count = has_maxval ? 3 : 2;
  for (int i = 0; i < count; ++i) {
    if (!skip_separators(s)) return std::unexpected(s.peek() == -1 ? truncated() : bad_header());
    const auto value = read_number(s, i == 2 ? 65535u : UINT32_MAX);
    if (!value) return std::unexpected(s.peek() == -1 ? truncated() : bad_header());
    fields[i] = *value;
  }
  h.width = fields[0];
  h.height = fields[1];
  h.maxval = has_maxval ? fields[2] : 1;
  if (h.maxval == 0) return std::unexpected(bad_header());
  // One whitespace character separates the header from the raster.
  const int separator = s.get();
  if (separator == -1) return std::unexpected(truncated());
  if (!is_space(separator)) return std::unexpected(bad_header());
  return h;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(static_cast<std::uint8_t>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && is_space(static_cast<std::uint8_t>(s.back()))) s.remove_suffix(1);
  return s;
}

std::optional<std::uint32_t> parse_value(std::string_view text, std::uint32_t max) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > max) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::expected<Header, std::string> read_pam_header(ByteStream& s, Header h) {
  const int first = s.get();
  if (first == -1) return std::unexpected(truncated());
  if (first != '\n') return std::unexpected(bad_header());
  std::optional<std::uint32_t> width, height, depth, maxval;
  std::string tuple;
  std::string text;
  for (;;) {
    const auto read = s.line(text, kMaxLine);
    if (read == ByteStream::Line::Cut) return std::unexpected(truncated());
    const std::string_view line = trim(text);
    if (!line.empty() && line.front() == '#') {
      if (read == ByteStream::Line::Long && !s.skip_line()) return std::unexpected(truncated());
      continue;
    }
    // Nothing but a comment is that long.
    if (read == ByteStream::Line::Long) return std::unexpected(bad_header());
    if (line.empty()) continue;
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
      if (tuple.size() > kMaxLine) return std::unexpected(bad_header());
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
bool read_bitmap(const Header& h, Source& in, Image& image) {
  std::vector<std::uint8_t> row((std::size_t{h.width} + 7) / 8);
  std::uint8_t* out = image.pixels.data();
  for (std::uint32_t y = 0; y < h.height; ++y) {
    if (!in.read_exact(row.data(), row.size())) return false;
    for (std::uint32_t x = 0; x < h.width; ++x) *out++ = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
  }
  return true;
}

// P5, P6, P7: samples of one byte, or two big-endian bytes above 255, read
// into the image and scaled there.
std::expected<void, std::string> read_binary(const Header& h, Source& in, Image& image) {
  bool above_maxval = false;
  bool whole = false;
  if (h.maxval <= 255) {
    const Scale scale{h.maxval, 255};
    whole = read_in_pieces(in, image.pixels.data(), image.pixels.size(), 1, [&](std::uint8_t* p, std::size_t n) {
      if (h.maxval == 255) return true;
      for (std::size_t i = 0; i < n; ++i) {
        if (p[i] > h.maxval) {
          above_maxval = true;
          return false;
        }
        p[i] = static_cast<std::uint8_t>(scale(p[i]));
      }
      return true;
    });
  } else {
    const Scale scale{h.maxval, 65535};
    whole = read_in_pieces(in, image.pixels.data(), image.pixels.size(), 2, [&](std::uint8_t* p, std::size_t n) {
      if (h.maxval == 65535) {  // no sample is above it, and none needs scaling
        be16_to_native(p, n);
        return true;
      }
      for (std::size_t i = 0; i + 1 < n; i += 2) {
        const std::uint32_t v = load_be16(p + i);
        if (v > h.maxval) {
          above_maxval = true;
          return false;
        }
        const auto sample = static_cast<std::uint16_t>(scale(v));
        std::memcpy(p + i, &sample, 2);
      }
      return true;
    });
  }
  if (above_maxval) return std::unexpected(bad_data());
  if (!whole) return std::unexpected(truncated());
  return {};
}

// P1, P2, P3: whitespace-separated decimal samples; P1 samples are single
// digits that need no separator.
std::expected<void, std::string> read_plain(const Header& h, ByteStream& s, Image& image) {
  const std::size_t samples = std::size_t{h.width} * h.height * h.depth;
  const bool wide = h.maxval > 255;
  const Scale scale{h.maxval, wide ? 65535u : 255u};
  for (std::size_t i = 0; i < samples; ++i) {
    while (is_space(s.peek())) s.get();
    if (s.peek() == -1) return std::unexpected(truncated());
    std::uint32_t value = 0;
    if (h.bitmap) {
      const int digit = s.get();
      if (digit != '0' && digit != '1') return std::unexpected(bad_data());
      value = digit == '1' ? 0 : 255;
    } else {
      const auto v = read_number(s, h.maxval);
      if (!v || (s.peek() != -1 && !is_space(s.peek()))) return std::unexpected(bad_data());
      value = scale(*v);
    }
    if (wide) reinterpret_cast<std::uint16_t*>(image.pixels.data())[i] = static_cast<std::uint16_t>(value);
    else image.pixels.data()[i] = static_cast<std::uint8_t>(value);
  }
  return {};
}

}  // namespace

Decoded decode_pnm(Source& in) {
  Header h;
  {
    ByteStream s(in);
    const int p = s.get();
    const int digit = s.get();
    if (digit == -1) return std::unexpected(truncated());
    if (p != 'P' || digit < '1' || digit > '7') return std::unexpected(bad_header());
    h.kind = digit - '0';
    h.bitmap = h.kind == 1 || h.kind == 4;
    h.depth = (h.kind == 3 || h.kind == 6) ? 3 : 1;
    auto header = h.kind == 7 ? read_pam_header(s, h) : read_classic_header(s, h);
    if (!header) return std::unexpected(header.error());
    h = *header;
  }
  if (h.width == 0 || h.height == 0) return std::unexpected(msg::fill(msg::kImageEmpty, msg::kFormatPnm));

  const bool wide = h.maxval > 255;
  const PixelType type = pixel_type(h.depth, wide);
  if (!within_limit(h.width, h.height, bytes_per_pixel(type))) return std::unexpected(too_large(h.width, h.height));

  // The raster must be there before memory is reserved for it.
  const std::size_t samples = std::size_t{h.width} * h.height * h.depth;
  const bool plain = h.kind <= 3;
  std::size_t needed = 0;
  if (h.kind == 4) needed = (std::size_t{h.width} + 7) / 8 * h.height;
  else if (!plain) needed = samples * (wide ? 2 : 1);
  else needed = h.bitmap ? samples : samples * 2 - 1;  // a digit and a separator each
  if (in.remaining() < needed) return std::unexpected(truncated());

  auto image = new_image(msg::kFormatPnm, h.width, h.height, type);
  if (!image) return image;
  if (plain) {
    ByteStream s(in);
    auto read = read_plain(h, s, *image);
    if (!read) return std::unexpected(read.error());
  } else if (h.kind == 4) {
    if (!read_bitmap(h, in, *image)) return std::unexpected(truncated());
  } else if (auto read = read_binary(h, in, *image); !read) {
    return std::unexpected(read.error());
  }
  return image;
}

}  // namespace vantorel::formats
