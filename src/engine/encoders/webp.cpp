#include "engine/encoders/webp.hpp"

#include <webp/encode.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <span>

#include "engine/convert.hpp"
#include "messages.hpp"

namespace vantorel::encoders {
namespace {

// libwebp's encoder error codes, described.
std::string describe(WebPEncodingError error) {
  switch (error) {
    case VP8_ENC_OK: return "no error";
    case VP8_ENC_ERROR_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory while flushing the bitstream";
    case VP8_ENC_ERROR_NULL_PARAMETER: return "a required parameter is missing";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION: return "invalid configuration";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "bad picture dimensions (each side must be 1 to 16383 pixels)";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW: return "first partition is larger than 512 KiB";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "partition is larger than 16 MiB";
    case VP8_ENC_ERROR_BAD_WRITE: return "error while writing the bitstream";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "file is larger than 4 GiB";
    case VP8_ENC_ERROR_USER_ABORT: return "aborted";
    case VP8_ENC_ERROR_LAST: break;
  }
  return "unknown error";
}

// A picture's own error, or running out of memory where libwebp set none.
std::string describe_failure(const WebPPicture& pic) {
  return describe(pic.error_code == VP8_ENC_OK ? VP8_ENC_ERROR_OUT_OF_MEMORY : pic.error_code);
}

// A picture that owns its memory.
struct Picture {
  WebPPicture pic;
  bool initialised;
  Picture() : initialised(WebPPictureInit(&pic) != 0) {}
  ~Picture() { WebPPictureFree(&pic); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
};

// libwebp's default preset with the options applied, validated.
std::expected<WebPConfig, std::string> config_for(const WebpOptions& options) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) return std::unexpected(std::string(msg::kWebpVersionMismatch));
  if (options.lossless) {
    if (!WebPConfigLosslessPreset(&config, options.lossless_level)) {
      return std::unexpected(describe(VP8_ENC_ERROR_INVALID_CONFIGURATION));
    }
  } else {
    config.lossless = 0;
    config.quality = static_cast<float>(options.quality);
  }
  config.alpha_compression = options.alpha_compression ? 1 : 0;
  config.exact = options.exact ? 1 : 0;
  config.thread_level = 0;
  if (!WebPValidateConfig(&config)) {
    // Lossy, the quality is the one setting that can be out of range.
    if (options.lossless) return std::unexpected(describe(VP8_ENC_ERROR_INVALID_CONFIGURATION));
    return std::unexpected(msg::fill(msg::kWebpBadQuality, options.quality));
  }
  return config;
}

int write_to_sink(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
  const auto* sink = static_cast<const ByteSink*>(picture->custom_ptr);
  return (*sink)(std::span<const std::uint8_t>(data, size)) ? 1 : 0;
}

// Copies `rows` rows of `bytes` bytes from one plane to another.
void copy_plane(const std::uint8_t* from, int from_stride, std::uint8_t* to, int to_stride, std::size_t bytes,
                int rows) {
  for (int r = 0; r < rows; ++r)
    std::memcpy(to + std::ptrdiff_t{to_stride} * r, from + std::ptrdiff_t{from_stride} * r, bytes);
}

// Lossy, types other than RGB8 and RGBA8: converted to RGBA8 a strip of
// rows at a time, each strip turned into YUV(A) by libwebp's own import into
// a small picture and copied into the whole picture's planes. libwebp
// converts two rows at a time, independently of the others (chroma averaged
// over row pairs, alpha-weighted only where a pair is not opaque), so an
// even strip height gives exactly the planes of importing the whole RGBA
// image at once, without ever holding that RGBA copy (four times the size of
// a grey image). False (with the picture's error code set) when libwebp
// fails.
std::expected<bool, std::string> import_in_strips(const Image& image, WebPPicture& pic) {
  constexpr std::uint32_t kStripRows = 16;  // even
  pic.use_argb = 0;
  pic.colorspace = has_alpha(image.type) ? WEBP_YUV420A : WEBP_YUV420;
  if (!WebPPictureAlloc(&pic)) return false;
  auto rgba = PixelBuffer::allocate(std::size_t{image.width} * 4 * kStripRows);
  if (!rgba) return std::unexpected(rgba.error());

  Picture strip;
  strip.pic.use_argb = 0;
  strip.pic.width = pic.width;
  const std::size_t width = image.width;
  const std::size_t uv_width = (width + 1) / 2;
  for (std::uint32_t y = 0; y < image.height; y += kStripRows) {
    const std::uint32_t rows = std::min(kStripRows, image.height - y);
    pixels_to_rgba8(image.type, image.pixels.data() + image.stride() * y, width * rows, rgba->data());
    strip.pic.height = static_cast<int>(rows);
    if (!WebPPictureImportRGBA(&strip.pic, rgba->data(), static_cast<int>(width * 4))) {
      pic.error_code = strip.pic.error_code == VP8_ENC_OK ? VP8_ENC_ERROR_OUT_OF_MEMORY : strip.pic.error_code;
      return false;
    }
    const int r = static_cast<int>(rows);
    const int uv_rows = (r + 1) / 2;
    copy_plane(strip.pic.y, strip.pic.y_stride, pic.y + std::ptrdiff_t{pic.y_stride} * y, pic.y_stride, width, r);
    const std::ptrdiff_t uv_at = std::ptrdiff_t{pic.uv_stride} * (y / 2);
    copy_plane(strip.pic.u, strip.pic.uv_stride, pic.u + uv_at, pic.uv_stride, uv_width, uv_rows);
    copy_plane(strip.pic.v, strip.pic.uv_stride, pic.v + uv_at, pic.uv_stride, uv_width, uv_rows);
    if (pic.a) {
      std::uint8_t* a = pic.a + std::ptrdiff_t{pic.a_stride} * y;
      if (strip.pic.a) {
        copy_plane(strip.pic.a, strip.pic.a_stride, a, pic.a_stride, width, r);
      } else {
        // An opaque strip gets no alpha plane of its own.
        for (int k = 0; k < r; ++k) std::memset(a + std::ptrdiff_t{pic.a_stride} * k, 0xff, width);
      }
    }
  }
  return true;
}

// The picture's ARGB plane, allocated and filled row by row: the same words
// WebPPictureImportRGBA makes from RGBA bytes. False (with the picture's
// error code set) when libwebp fails.
bool fill_argb(const RgbaRows& rows, WebPPicture& pic) {
  pic.use_argb = 1;
  if (!WebPPictureAlloc(&pic)) return false;
  for (std::uint32_t y = 0; y < rows.height; ++y) {
    const std::uint8_t* p = rows.row(y);
    std::uint32_t* out = pic.argb + std::size_t{y} * static_cast<std::size_t>(pic.argb_stride);
    for (std::uint32_t x = 0; x < rows.width; ++x, p += 4) {
      out[x] = std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    }
  }
  return true;
}

// Puts the pixels into the picture. False (with the picture's error code
// set) when libwebp fails.
using Import = std::function<std::expected<bool, std::string>(WebPPicture&)>;

std::expected<void, std::string> encode(std::uint32_t width, std::uint32_t height, const WebpOptions& options,
                                        const Import& import, const ByteSink& sink) {
  auto config = config_for(options);
  if (!config) return std::unexpected(std::move(config.error()));
  if (width == 0 || height == 0 || width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION) {
    return std::unexpected(describe(VP8_ENC_ERROR_BAD_DIMENSION));
  }

  Picture p;
  if (!p.initialised) return std::unexpected(std::string(msg::kWebpVersionMismatch));
  p.pic.width = static_cast<int>(width);
  p.pic.height = static_cast<int>(height);
  p.pic.writer = write_to_sink;
  p.pic.custom_ptr = const_cast<ByteSink*>(&sink);
  auto imported = import(p.pic);
  if (!imported) return std::unexpected(std::move(imported.error()));
  if (!*imported) return std::unexpected(describe_failure(p.pic));
  if (!WebPEncode(&*config, &p.pic)) return std::unexpected(describe(p.pic.error_code));
  return {};
}

}  // namespace

std::expected<void, std::string> encode_webp(const Image& image, const WebpOptions& options, const ByteSink& sink) {
  const bool direct = image.type == PixelType::Rgba8 || image.type == PixelType::Rgb8;
  if (options.lossless && !direct) {
    // The ARGB plane from rows converted one at a time.
    auto row = PixelBuffer::allocate(std::size_t{image.width} * 4);
    if (!row) return std::unexpected(std::move(row.error()));
    const RgbaRows rows{image.width, image.height, [&](std::uint32_t y) -> const std::uint8_t* {
                          pixels_to_rgba8(image.type, image.pixels.data() + image.stride() * y, image.width,
                                          row->data());
                          return row->data();
                        }};
    return encode_webp(rows, options, sink);
  }
  const Import import = [&](WebPPicture& pic) -> std::expected<bool, std::string> {
    if (!direct) return import_in_strips(image, pic);
    // RGB and RGBA are imported directly (RGB gets an opaque alpha).
    pic.use_argb = 1;
    const int stride = static_cast<int>(image.stride());
    return image.type == PixelType::Rgba8 ? WebPPictureImportRGBA(&pic, image.pixels.data(), stride) != 0
                                          : WebPPictureImportRGB(&pic, image.pixels.data(), stride) != 0;
  };
  return encode(image.width, image.height, options, import, sink);
}

std::expected<void, std::string> encode_webp(const RgbaRows& rows, const WebpOptions& options, const ByteSink& sink) {
  return encode(
      rows.width, rows.height, options, [&](WebPPicture& pic) { return fill_argb(rows, pic); }, sink);
}

}  // namespace vantorel::encoders
