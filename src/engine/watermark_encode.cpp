// PNG (libpng), JPEG (libjpeg, as TurboJPEG sets it up) and lossless WebP
// writers for stamped images, fed a row at a time.
#include "engine/watermark_encode.hpp"

#include <csetjmp>
#include <cstdio>
#include <limits>
#include <span>

#include <png.h>
#include <webp/encode.h>

#include "engine/file_write.hpp"
#include "engine/jpeg_writer.hpp"
#include "messages.hpp"

namespace vantorel {
namespace {

constexpr int kJpegQuality = 90;
constexpr int kPngZlibLevel = 1;
// Lossless WebP effort 0..9. Level 0 writes an 8 MP picture in about a
// second at roughly the size of a good PNG; level 1 is ~25 % smaller but
// three times slower.
constexpr int kWebpLosslessLevel = 0;

std::string write_error_text(const WriteError& e) {
  // A failed write while the encoder streams is the encoder's failure; the
  // rest is about making the file itself.
  if (e.kind == WriteError::Kind::Write) return msg::fill(msg::kEncodeFailed, e.cause);
  return msg::fill(msg::kCreateOutputFailed, e.cause);
}

std::expected<void, std::string> stream_to(const std::filesystem::path& path,
                                           const std::function<std::expected<void, std::string>(const ByteSink&)>& produce) {
  auto written = write_file_streamed(path, Publish::Replace, produce);
  if (written) return {};
  if (written.error().from_producer) return std::unexpected(msg::fill(msg::kEncodeFailed, written.error().producer_error));
  return std::unexpected(write_error_text(written.error().write));
}

// ---- PNG ----
// libpng reports errors by longjmp; the frames it jumps over (its own and
// the callbacks below) hold only trivially destructible objects.

struct PngContext {
  const ByteSink* sink = nullptr;
  char error[256] = {};
};

void png_on_error(png_structp png, png_const_charp message) {
  auto* ctx = static_cast<PngContext*>(png_get_error_ptr(png));
  std::snprintf(ctx->error, sizeof ctx->error, "%s", message);
  png_longjmp(png, 1);
}

void png_on_warning(png_structp, png_const_charp) {}

void png_on_write(png_structp png, png_bytep data, std::size_t length) {
  auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
  if (!(*ctx->sink)(std::span<const std::uint8_t>(data, length))) png_error(png, "write failed");
}

void png_on_flush(png_structp) {}

bool encode_png(const RgbaRows& rows, PngContext* ctx) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, ctx, png_on_error, png_on_warning);
  if (png == nullptr) {
    std::snprintf(ctx->error, sizeof ctx->error, "%s", "cannot create the PNG writer");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(ctx->error, sizeof ctx->error, "%s", "cannot create the PNG writer");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, ctx, png_on_write, png_on_flush);
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_IHDR(png, info, rows.width, rows.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, kPngZlibLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < rows.height; ++y) png_write_row(png, rows.row(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

std::expected<void, std::string> write_png(const RgbaRows& rows, const std::filesystem::path& path) {
  return stream_to(path, [&](const ByteSink& sink) -> std::expected<void, std::string> {
    PngContext ctx;
    ctx.sink = &sink;
    if (!encode_png(rows, &ctx)) {
      return std::unexpected(std::string(ctx.error));
    }
    return {};
  });
}

// ---- JPEG ----

std::expected<void, std::string> write_jpeg(const RgbaRows& rows, const std::filesystem::path& path) {
  // The compressor reads R, G, B and skips the fourth byte: alpha is dropped
  // without a separate RGB copy.
  constexpr std::uint32_t kIntMax = std::numeric_limits<int>::max();
  if (rows.width > kIntMax / 4 || rows.height > kIntMax) {
    return std::unexpected(msg::fill(msg::kEncodeFailed, "Maximum supported image dimension is 65500 pixels"));
  }
  auto jpeg = compress_jpeg(rows.width, rows.height, JpegRows::Rgbx, {kJpegQuality, JpegChroma::Half}, rows.row);
  if (!jpeg) return std::unexpected(msg::fill(msg::kEncodeFailed, jpeg.error()));
  auto written = write_file_atomic(path, jpeg->bytes(), Publish::Replace);
  if (!written) return std::unexpected(write_error_text(written.error()));
  return {};
}

// ---- WebP ----

const char* webp_error_text(WebPEncodingError e) {
  switch (e) {
    case VP8_ENC_OK: return "no error";
    case VP8_ENC_ERROR_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory while flushing the bitstream";
    case VP8_ENC_ERROR_NULL_PARAMETER: return "a required parameter is missing";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION: return "invalid encoder configuration";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "image is empty or larger than 16383 pixels on a side";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW: return "partition 0 is larger than 512 KiB";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "a partition is larger than 16 MiB";
    case VP8_ENC_ERROR_BAD_WRITE: return "writing the output failed";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "the file would be larger than 4 GiB";
    case VP8_ENC_ERROR_USER_ABORT: return "encoding was aborted";
    case VP8_ENC_ERROR_LAST: break;
  }
  return "unknown WebP encoder error";
}

int webp_on_write(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
  const auto* sink = static_cast<const ByteSink*>(picture->custom_ptr);
  return (*sink)(std::span<const std::uint8_t>(data, size)) ? 1 : 0;
}

// The picture's ARGB plane, filled row by row: the same words
// WebPPictureImportRGBA makes from RGBA bytes.
void fill_argb(const RgbaRows& rows, WebPPicture& picture) {
  for (std::uint32_t y = 0; y < rows.height; ++y) {
    const std::uint8_t* p = rows.row(y);
    std::uint32_t* out = picture.argb + std::size_t{y} * static_cast<std::size_t>(picture.argb_stride);
    for (std::uint32_t x = 0; x < rows.width; ++x, p += 4) {
      out[x] = std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    }
  }
}

std::expected<void, std::string> write_webp(const RgbaRows& img, const std::filesystem::path& path) {
  return stream_to(path, [&](const ByteSink& sink) -> std::expected<void, std::string> {
    WebPConfig config;
    if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, kWebpLosslessLevel)) {
      return std::unexpected(std::string(webp_error_text(VP8_ENC_ERROR_INVALID_CONFIGURATION)));
    }
    config.exact = 1;  // keep the colour of fully transparent pixels too
    if (!WebPValidateConfig(&config)) {
      return std::unexpected(std::string(webp_error_text(VP8_ENC_ERROR_INVALID_CONFIGURATION)));
    }
    if (img.width > WEBP_MAX_DIMENSION || img.height > WEBP_MAX_DIMENSION || img.width == 0 || img.height == 0) {
      return std::unexpected(std::string(webp_error_text(VP8_ENC_ERROR_BAD_DIMENSION)));
    }
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return std::unexpected(std::string(webp_error_text(VP8_ENC_ERROR_LAST)));
    picture.use_argb = 1;
    picture.width = static_cast<int>(img.width);
    picture.height = static_cast<int>(img.height);
    if (!WebPPictureAlloc(&picture)) {
      const auto error = picture.error_code;
      WebPPictureFree(&picture);
      return std::unexpected(std::string(webp_error_text(error == VP8_ENC_OK ? VP8_ENC_ERROR_OUT_OF_MEMORY : error)));
    }
    fill_argb(img, picture);
    picture.writer = webp_on_write;
    picture.custom_ptr = const_cast<ByteSink*>(&sink);
    const int ok = WebPEncode(&config, &picture);
    const auto error = picture.error_code;
    WebPPictureFree(&picture);
    if (!ok) return std::unexpected(std::string(webp_error_text(error)));
    return {};
  });
}

}  // namespace

std::expected<void, std::string> write_watermarked(const RgbaRows& rows, OutputFormat format,
                                                   const std::filesystem::path& path) {
  switch (format) {
    case OutputFormat::Png: return write_png(rows, path);
    case OutputFormat::Jpeg: return write_jpeg(rows, path);
    case OutputFormat::WebP: return write_webp(rows, path);
  }
  return std::unexpected(msg::fill(msg::kEncodeFailed, "unknown output format"));
}

std::expected<void, std::string> write_watermarked(const Image& rgba, OutputFormat format,
                                                   const std::filesystem::path& path) {
  const RgbaRows rows{rgba.width, rgba.height,
                      [&](std::uint32_t y) { return rgba.pixels.data() + rgba.stride() * y; }};
  return write_watermarked(rows, format, path);
}

}  // namespace vantorel
