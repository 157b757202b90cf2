// TGA and BMP through stb_image (only those two loaders compiled in); BMP's
// run-length forms, which stb_image lacks, in bmp_rle.cpp.
//
// The format's own loader is called directly, so a BMP named .tga is refused
// rather than sniffed. stb_image reads missing bytes as zeros: uncompressed
// data is checked to be all there before loading, and run-length data is fed
// through callbacks that notice when the loader wants more than the file
// holds; such a file fails as truncated. stb_image's allocations are bounded
// by the image memory limit as well.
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
#include <climits>
#include <memory>

#include "engine/formats/formats.hpp"
#include "messages.hpp"

namespace vantorel::formats {
namespace {

// stb_image refills its read buffer in blocks of this many bytes; a short
// answer to such a request is the normal end of the file.
constexpr int kStbBlock = 128;

struct StbSource {
  Bytes data;
  std::size_t pos = 0;
  bool past_end = false;
};

int on_read(void* user, char* out, int size) {
  auto* src = static_cast<StbSource*>(user);
  const std::size_t want = size > 0 ? static_cast<std::size_t>(size) : 0;
  const std::size_t n = std::min(want, src->data.size() - src->pos);
  if (n < want && (n == 0 || size != kStbBlock)) src->past_end = true;
  if (n > 0) std::memcpy(out, src->data.data() + src->pos, n);
  src->pos += n;
  return static_cast<int>(n);
}

void on_skip(void* user, int n) {
  auto* src = static_cast<StbSource*>(user);
  const std::size_t left = src->data.size() - src->pos;
  if (n < 0) {
    src->pos -= std::min(static_cast<std::size_t>(-static_cast<long long>(n)), src->pos);
  } else if (static_cast<std::size_t>(n) > left) {
    src->past_end = true;
    src->pos = src->data.size();
  } else {
    src->pos += static_cast<std::size_t>(n);
  }
}

int on_eof(void* user) {
  const auto* src = static_cast<StbSource*>(user);
  return src->pos >= src->data.size();
}

constexpr stbi_io_callbacks kCallbacks{on_read, on_skip, on_eof};

// The fewest bytes a file of this header can hold its pixels in, and
// whether that is exact (uncompressed data) or a lower bound (run-length
// data). stb_image would read on past the end of a shorter file, making up
// zeros for the whole claimed size.
struct MinimumSize {
  std::uint64_t bytes = 0;
  bool exact = false;
};
using MinimumSizeFn = MinimumSize (*)(Bytes data, std::uint64_t width, std::uint64_t height);

MinimumSize tga_minimum_size(Bytes data, std::uint64_t width, std::uint64_t height) {
  ByteReader r(data);
  const std::uint8_t id_length = r.u8();
  const std::uint8_t map_type = r.u8();
  const std::uint8_t image_type = r.u8();
  r.skip(2);
  const std::uint16_t map_length = r.u16le();
  const std::uint8_t map_bits = r.u8();
  r.skip(8);
  const std::uint8_t bits = r.u8();
  const std::uint64_t pixel_bytes = (bits + 7u) / 8;
  const std::uint64_t start = 18 + id_length + (map_type == 1 ? map_length * ((map_bits + 7u) / 8) : 0);
  const std::uint64_t pixels = width * height;
  // Run-length packets hold at most 128 pixels: one header byte and one pixel.
  if (image_type >= 9) return {start + (pixels + 127) / 128 * (1 + pixel_bytes), false};
  return {start + pixels * pixel_bytes, true};
}

MinimumSize bmp_minimum_size(Bytes data, std::uint64_t width, std::uint64_t height) {
  ByteReader r(data, 10);
  const std::uint32_t offset = r.u32le();
  const std::uint32_t header_size = r.u32le();
  r.skip(header_size == 12 ? 6 : 10);
  const std::uint64_t bits = r.u16le();
  const std::uint64_t row = (width * bits + 31) / 32 * 4;
  return {offset + row * (height - 1) + (width * bits + 7) / 8, true};
}

using InfoFn = int (*)(stbi__context*, int*, int*, int*);
using LoadFn = void* (*)(stbi__context*, int*, int*, int*, int, stbi__result_info*);

std::string failure(std::string_view format, const StbSource& src) {
  if (src.past_end) return msg::fill(msg::kTruncatedData, format);
  const char* reason = stbi_failure_reason();
  return reason ? std::string(reason) : msg::fill(msg::kInvalidData, format);
}

Decoded load(Bytes data, std::string_view format, InfoFn info, MinimumSizeFn minimum_size, LoadFn loader) {
  if (data.size() > INT_MAX) return std::unexpected(msg::fill(msg::kInvalidData, format));
  stbi_io_callbacks callbacks = kCallbacks;
  int width = 0, height = 0, channels = 0;
  {
    StbSource src{data};
    stbi__context context;
    stbi__start_callbacks(&context, &callbacks, &src);
    if (!info(&context, &width, &height, &channels)) {
      if (src.past_end) return std::unexpected(msg::fill(msg::kTruncatedData, format));
      return std::unexpected(msg::fill(msg::kInvalidHeader, format));
    }
  }
  // A top-down BMP gives its height negative (the most negative value was
  // refused before).
  if (height < 0 && height != INT_MIN) height = -height;
  if (width <= 0 || height <= 0) return std::unexpected(msg::fill(msg::kImageEmpty, format));
  if (channels < 1 || channels > 4) return std::unexpected(msg::fill(msg::kInvalidHeader, format));
  // stb may hold a 4-channel copy while it converts; keep that within the limit too.
  if (!within_limit(std::uint64_t(width), std::uint64_t(height), 4)) return std::unexpected(too_large(width, height));
  const MinimumSize minimum = minimum_size(data, std::uint64_t(width), std::uint64_t(height));
  if (minimum.bytes > data.size()) return std::unexpected(msg::fill(msg::kTruncatedData, format));
  constexpr PixelType kTypes[] = {PixelType::Gray8, PixelType::GrayA8, PixelType::Rgb8, PixelType::Rgba8};
  auto image = new_image(format, std::uint64_t(width), std::uint64_t(height), kTypes[channels - 1]);
  if (!image) return image;

  // Data known to be all there is read straight from memory; run-length
  // data goes through the callbacks that notice a read past the end.
  StbSource src{data};
  stbi__context context;
  if (minimum.exact) stbi__start_mem(&context, data.data(), static_cast<int>(data.size()));
  else stbi__start_callbacks(&context, &callbacks, &src);
  stbi__result_info result{};
  result.bits_per_channel = 8;
  int w = 0, h = 0, n = 0;
  std::unique_ptr<void, decltype(&std::free)> pixels(loader(&context, &w, &h, &n, 0, &result), &std::free);
  if (!pixels || src.past_end) return std::unexpected(failure(format, src));
  if (w != width || h != height || n != channels || result.bits_per_channel != 8) {
    return std::unexpected(msg::fill(msg::kInvalidData, format));
  }
  std::memcpy(image->pixels.data(), pixels.get(), image->pixels.size());
  return image;
}

struct BmpHeader {
  bool sane = true;  // stb_image negates the height with abs(), undefined for the most negative value
  bool run_length = false;
};

BmpHeader bmp_header(Bytes data) {
  ByteReader r(data, 14);
  const std::uint32_t header_size = r.u32le();
  if (!r.ok() || header_size == 12) return {};  // stb reports the truncation; 16-bit sides
  r.u32le();                                    // width
  const std::int32_t height = r.i32le();
  r.u16le();  // planes
  r.u16le();  // bits
  const std::uint32_t compression = r.u32le();
  return {height != INT_MIN, r.ok() && (compression == 1 || compression == 2)};
}

}  // namespace

Decoded decode_tga_whole(Bytes data) {
  return load(data, msg::kFormatTga, stbi__tga_info, tga_minimum_size, stbi__tga_load);
}

Decoded decode_bmp_whole(Bytes data) {
  const BmpHeader header = bmp_header(data);
  if (!header.sane) return std::unexpected(msg::fill(msg::kInvalidHeader, msg::kFormatBmp));
  if (header.run_length) return decode_bmp_rle_whole(data);
  return load(data, msg::kFormatBmp, stbi__bmp_info, bmp_minimum_size, stbi__bmp_load);
}

Decoded decode_tga(Source& in) { return with_whole_input(in, decode_tga_whole); }

Decoded decode_bmp(Source& in) { return with_whole_input(in, decode_bmp_whole); }

}  // namespace vantorel::formats
