// TGA and BMP through stb_image (only those two loaders compiled in), read
// from the Source through stb_image's callbacks; BMP's run-length forms,
// which stb_image lacks, in bmp_rle.cpp.
//
// The format's own loader is called directly, so a BMP named .tga is refused
// rather than sniffed. stb_image reads missing bytes as zeros: a header that
// the file ends inside is refused before its made-up fields are used,
// uncompressed data is checked to be all there (from the header's size and
// the file's length) before loading, and run-length data is fed through
// callbacks that notice when the loader wants more than the file holds; such
// a file fails as truncated. stb_image's allocations are bounded by the image
// memory limit as well.
#include <cstdlib>
#include <cstring>

#include "engine/image.hpp"

namespace {
void* stb_malloc(std::size_t size) { return size > vantorel::kMaxImageBytes ? nullptr : std::malloc(size); }
}  // namespace

#define STBI_MALLOC(size) stb_malloc(size)
// The TGA and BMP loaders never reallocate.
#define STBI_REALLOC(p, size) std::realloc(p, size)
#define STBI_FREE(p) std::free(p)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_ONLY_TGA
#define STBI_ONLY_BMP
#include <stb_image.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <optional>

#include "engine/formats/formats.hpp"
#include "messages.hpp"

namespace vantorel::formats {
namespace {

// stb_image refills its read buffer in blocks of this many bytes; a short
// answer to such a request is the normal end of the file.
constexpr int kStbBlock = 128;

struct StbSource {
  Source& in;
  bool past_end = false;
};

int on_read(void* user, char* out, int size) {
  auto* src = static_cast<StbSource*>(user);
  const std::size_t want = size > 0 ? static_cast<std::size_t>(size) : 0;
  const std::size_t n = src->in.read(out, want);
  if (n < want && (n == 0 || size != kStbBlock)) src->past_end = true;
  return static_cast<int>(n);
}

void on_skip(void* user, int n) {
  auto* src = static_cast<StbSource*>(user);
  if (n < 0) {
    const std::uint64_t back = static_cast<std::uint64_t>(-static_cast<long long>(n));
    src->in.seek(src->in.tell() - std::min(back, src->in.tell()));
  } else if (!src->in.skip(static_cast<std::uint64_t>(n))) {
    src->past_end = true;
  }
}

int on_eof(void* user) {
  const auto* src = static_cast<StbSource*>(user);
  return src->in.at_end() || src->in.failed();
}

constexpr stbi_io_callbacks kCallbacks{on_read, on_skip, on_eof};

// The fewest bytes a file of this header can hold its pixels in, and
// whether that is exact (uncompressed data) or a lower bound (run-length
// data). stb_image would read on past the end of a shorter file, making up
// zeros for the whole claimed size. Nothing when the first bytes of the file
// end before the fields it reads: a header cut short, whose missing fields
// would read as zeros and ask for no bytes at all.
struct MinimumSize {
  std::uint64_t bytes = 0;
  bool exact = false;
};
using MinimumSizeFn = std::optional<MinimumSize> (*)(Bytes head, std::uint64_t width, std::uint64_t height);

std::optional<MinimumSize> tga_minimum_size(Bytes head, std::uint64_t width, std::uint64_t height) {
  ByteReader r(head);
  const std::uint8_t id_length = r.u8();
  const std::uint8_t map_type = r.u8();
  const std::uint8_t image_type = r.u8();
  r.skip(2);
  const std::uint16_t map_length = r.u16le();
  const std::uint8_t map_bits = r.u8();
  r.skip(8);
  const std::uint8_t bits = r.u8();
  if (!r.ok()) return std::nullopt;
  const std::uint64_t pixel_bytes = (bits + 7u) / 8;
  const std::uint64_t start = 18 + id_length + (map_type == 1 ? map_length * ((map_bits + 7u) / 8) : 0);
  const std::uint64_t pixels = width * height;
  // Run-length packets hold at most 128 pixels: one header byte and one pixel.
  if (image_type >= 9) return MinimumSize{start + (pixels + 127) / 128 * (1 + pixel_bytes), false};
  return MinimumSize{start + pixels * pixel_bytes, true};
}

std::optional<MinimumSize> bmp_minimum_size(Bytes head, std::uint64_t width, std::uint64_t height) {
  ByteReader r(head, 10);
  const std::uint32_t offset = r.u32le();
  const std::uint32_t header_size = r.u32le();
  r.skip(header_size == 12 ? 6 : 10);
  const std::uint64_t bits = r.u16le();
  if (!r.ok()) return std::nullopt;
  const std::uint64_t row = (width * bits + 31) / 32 * 4;
  return MinimumSize{offset + row * (height - 1) + (width * bits + 7) / 8, true};
}

using InfoFn = int (*)(stbi__context*, int*, int*, int*);
using LoadFn = void* (*)(stbi__context*, int*, int*, int*, int, stbi__result_info*);

std::string failure(std::string_view format, bool past_end) {
  if (past_end) return msg::fill(msg::kTruncatedData, format);
  const char* reason = stbi_failure_reason();
  return reason ? std::string(reason) : msg::fill(msg::kInvalidData, format);
}

// The first bytes of the file, where both formats keep their headers.
struct Head {
  std::array<std::uint8_t, 64> bytes{};
  std::size_t size = 0;
  Bytes view() const { return {bytes.data(), size}; }
};

Head read_head(Source& in) {
  Head head;
  in.seek(0);
  head.size = in.read(head.bytes.data(), head.bytes.size());
  return head;
}

Decoded load(Source& in, Bytes head, std::string_view format, InfoFn info, MinimumSizeFn minimum_size, LoadFn loader) {
  stbi_io_callbacks callbacks = kCallbacks;
  int width = 0, height = 0, channels = 0;
  {
    in.seek(0);
    StbSource src{in};
    stbi__context context;
    stbi__start_callbacks(&context, &callbacks, &src);
    if (!info(&context, &width, &height, &channels)) {
      if (src.past_end) return std::unexpected(msg::fill(msg::kTruncatedData, format));
      return std::unexpected(msg::fill(msg::kInvalidHeader, format));
    }
    // The header as stb_image read it is all there is to it, so a header that
    // ran past the end of the file was accepted with made-up zeros for its
    // missing fields.
    if (src.past_end) return std::unexpected(msg::fill(msg::kTruncatedData, format));
  }
  // A top-down BMP gives its height negative (the most negative value was
  // refused before).
  if (height < 0 && height != INT_MIN) height = -height;
  if (width <= 0 || height <= 0) return std::unexpected(msg::fill(msg::kImageEmpty, format));
  if (channels < 1 || channels > 4) return std::unexpected(msg::fill(msg::kInvalidHeader, format));
  // stb may hold a 4-channel copy while it converts; keep that within the limit too.
  if (!within_limit(std::uint64_t(width), std::uint64_t(height), 4)) return std::unexpected(too_large(width, height));
  const std::optional<MinimumSize> minimum = minimum_size(head, std::uint64_t(width), std::uint64_t(height));
  if (!minimum || minimum->bytes > in.size()) return std::unexpected(msg::fill(msg::kTruncatedData, format));
  constexpr PixelType kTypes[] = {PixelType::Gray8, PixelType::GrayA8, PixelType::Rgb8, PixelType::Rgba8};
  auto image = new_image(format, std::uint64_t(width), std::uint64_t(height), kTypes[channels - 1]);
  if (!image) return image;

  // Uncompressed data is known to be all there: what the loader reads past
  // it (the padding after the last row, say) does not matter. For
  // run-length data a read past the end means the file is cut short.
  in.seek(0);
  StbSource src{in};
  stbi__context context;
  stbi__start_callbacks(&context, &callbacks, &src);
  stbi__result_info result{};
  result.bits_per_channel = 8;
  int w = 0, h = 0, n = 0;
  std::unique_ptr<void, decltype(&std::free)> pixels(loader(&context, &w, &h, &n, 0, &result), &std::free);
  const bool cut_short = src.past_end && !minimum->exact;
  if (!pixels || cut_short) return std::unexpected(failure(format, cut_short));
  if (w != width || h != height || n != channels || result.bits_per_channel != 8) {
    return std::unexpected(msg::fill(msg::kInvalidData, format));
  }
  std::memcpy(image->pixels.data(), pixels.get(), image->pixels.size());
  return image;
}

struct BmpHeader {
  bool complete = false;  // the first bytes hold every field below
  std::uint32_t offset = 0, header_size = 0, compression = 0;
  std::int64_t width = 0, height = 0;
  std::uint16_t bits = 0;
  bool sane = true;  // stb_image negates the height with abs(), undefined for the most negative value
  bool run_length = false;
};

// The file header and the info header (OS/2 1.x: 16-bit sides, no
// compression), as far as the first bytes hold them.
BmpHeader bmp_header(Bytes head) {
  ByteReader r(head, 10);
  BmpHeader h;
  h.offset = r.u32le();
  h.header_size = r.u32le();
  const bool os2 = h.header_size == 12;
  h.width = os2 ? std::int64_t{r.u16le()} : r.i32le();
  h.height = os2 ? std::int64_t{r.u16le()} : r.i32le();
  r.u16le();  // planes
  h.bits = r.u16le();
  if (!os2) h.compression = r.u32le();
  h.complete = r.ok();
  h.sane = h.height != INT_MIN;
  h.run_length = h.complete && (h.compression == 1 || h.compression == 2);
  return h;
}

// stb_image takes a palette image's colours from the bytes between the
// headers and the pixels, as many entries as fit there, and reads the colour
// of an index past them from memory it never wrote, or of every index when
// the pixels begin inside the headers: the image would show whatever that
// memory held. So those pixels are refused before stb_image reads them: a
// pixel offset inside the headers, and (when the palette is short) any index
// past its end.
std::expected<void, std::string> check_palette_indices(Source& in, const BmpHeader& header) {
  const std::uint32_t header_size = header.header_size;
  const std::uint16_t bits = header.bits;
  // A header the file ends inside is refused as cut short by the loader.
  if (!header.complete || in.size() < 14 + std::uint64_t{header_size}) return {};
  if ((bits != 1 && bits != 4 && bits != 8) || header.compression != 0) return {};
  const std::int64_t width = header.width, height = header.height < 0 ? -header.height : header.height;
  // Sizes the loader refuses anyway.
  if (width <= 0 || height <= 0 || !within_limit(std::uint64_t(width), std::uint64_t(height), 4)) return {};
  // The palette's length as stb_image reckons it, from its 32-bit offset
  // and header size (OS/2 1.x files take 3 bytes an entry).
  const std::int64_t stb_offset = static_cast<std::int32_t>(header.offset);
  const std::int64_t entries =
      header_size == 12 ? (stb_offset - 14 - 24) / 3 : (stb_offset - 14 - std::int64_t{header_size}) >> 2;
  if (entries < 0) return std::unexpected(msg::fill(msg::kInvalidHeader, msg::kFormatBmp));
  if (entries == 0 || entries >= (std::int64_t{1} << bits)) return {};  // refused by stb_image, or no index past it

  const auto row_bytes = static_cast<std::uint64_t>((width * bits + 7) / 8);
  const auto stride = static_cast<std::uint64_t>((width * bits + 31) / 32 * 4);
  const unsigned per_byte = 8 / bits, mask = (1u << bits) - 1;
  std::uint64_t left = stride * static_cast<std::uint64_t>(height);
  std::uint64_t at = 0;  // the byte's place in its row
  in.seek(header.offset);
  while (left > 0) {
    const std::span<const std::uint8_t> piece = in.peek();
    if (piece.empty()) return {};  // cut short: the loader's size check says so
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), left));
    for (std::size_t i = 0; i < n; ++i, at = at + 1 == stride ? 0 : at + 1) {
      if (at >= row_bytes) continue;  // padding
      const std::uint64_t first = at * per_byte;
      for (unsigned k = 0; k < per_byte && first + k < static_cast<std::uint64_t>(width); ++k) {
        if (((piece[i] >> (8 - bits * (k + 1))) & mask) >= entries) {
          return std::unexpected(msg::fill(msg::kInvalidData, msg::kFormatBmp));
        }
      }
    }
    in.consume(n);
    left -= n;
  }
  return {};
}

}  // namespace

Decoded decode_tga(Source& in) {
  const Head head = read_head(in);
  return load(in, head.view(), msg::kFormatTga, stbi__tga_info, tga_minimum_size, stbi__tga_load);
}

Decoded decode_bmp(Source& in) {
  const Head head = read_head(in);
  const BmpHeader header = bmp_header(head.view());
  if (!header.sane) return std::unexpected(msg::fill(msg::kInvalidHeader, msg::kFormatBmp));
  if (header.run_length) return decode_bmp_rle(in);
  if (auto indices = check_palette_indices(in, header); !indices) return std::unexpected(indices.error());
  return load(in, head.view(), msg::kFormatBmp, stbi__bmp_info, bmp_minimum_size, stbi__bmp_load);
}

}  // namespace vantorel::formats
