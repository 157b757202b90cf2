/*
 * Sends the watermark output to one of three encoders with fixed settings and turns their failures
 * into message texts. PNG and WebP hand a producer to write_file_streamed, which feeds the
 * encoder's bytes into the file. JPEG is instead encoded whole into memory and then written with
 * write_file_atomic, and both paths publish with Replace. The Image overload only wraps a whole
 * 8-bit RGBA image as a row source and goes through the same dispatch.
 */
#include "engine/watermark_encode.hpp"

#include <functional>

#include "engine/encoders/jpeg.hpp"
#include "engine/encoders/png.hpp"
#include "engine/encoders/webp.hpp"
#include "engine/file_write.hpp"
#include "messages.hpp"

namespace vantorel {
namespace {

constexpr encoders::JpegOptions kJpeg{.quality = 90, .subsampling = encoders::JpegSubsampling::Chroma420};
constexpr encoders::PngOptions kPng{
    .deflate = encoders::PngDeflate::Zlib, .level = 1, .filter = encoders::PngFilter::Adaptive};
// Lossless level 0 writes an 8 MP picture in about a second at roughly the
// size of a good PNG; level 1 is ~25 % smaller but three times slower.
constexpr encoders::WebpOptions kWebp{.lossless = true, .lossless_level = 0, .exact = true};

std::string write_error_text(const WriteError& e) {
  // A failed write while the encoder streams is the encoder's failure; the
  // rest is about making the file itself.
  if (e.kind == WriteError::Kind::Write) return msg::fill(msg::kEncodeFailed, e.cause);
  return msg::fill(msg::kCreateOutputFailed, e.cause);
}

std::expected<void, std::string> stream_to(
    const std::filesystem::path& path,
    const std::function<std::expected<void, std::string>(const ByteSink&)>& produce) {
  // A failure comes either from the encoder, reported with its own error text, or from the file;
  // the flag tells which, and only file failures are sorted by write_error_text.
  auto written = write_file_streamed(path, Publish::Replace, produce);
  if (written) return {};
  if (written.error().from_producer)
    return std::unexpected(msg::fill(msg::kEncodeFailed, written.error().producer_error));
  return std::unexpected(write_error_text(written.error().write));
}

std::expected<void, std::string> write_jpeg(const encoders::RgbaRows& rows, const std::filesystem::path& path) {
  auto jpeg = encoders::encode_jpeg(rows, kJpeg);
  if (!jpeg) return std::unexpected(msg::fill(msg::kEncodeFailed, jpeg.error()));
  // The encoded bytes are written in one step, published with the same Replace rule as the
  // streamed formats.
  auto written = write_file_atomic(path, jpeg->bytes(), Publish::Replace);
  if (!written) return std::unexpected(write_error_text(written.error()));
  return {};
}

}  // namespace

std::expected<void, std::string> write_watermarked(const encoders::RgbaRows& rows, OutputFormat format,
                                                   const std::filesystem::path& path) {
  switch (format) {
    case OutputFormat::Png:
      return stream_to(path, [&](const ByteSink& sink) { return encoders::encode_png(rows, kPng, sink); });
    case OutputFormat::WebP:
      return stream_to(path, [&](const ByteSink& sink) { return encoders::encode_webp(rows, kWebp, sink); });
    // Jpeg leaves the switch for write_jpeg, as does any value that the cases do not return for.
    case OutputFormat::Jpeg: break;
  }
  return write_jpeg(rows, path);
}

std::expected<void, std::string> write_watermarked(const Image& rgba, OutputFormat format,
                                                   const std::filesystem::path& path) {
  // The rows point straight into the image, stride bytes apart, so the image must stay alive until
  // the write returns and must hold 8-bit RGBA.
  const encoders::RgbaRows rows{rgba.width, rgba.height,
                                [&](std::uint32_t y) { return rgba.pixels.data() + rgba.stride() * y; }};
  return write_watermarked(rows, format, path);
}

}  // namespace vantorel
