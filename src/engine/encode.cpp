/*
 * Chooses an encoder by output format and publishes its bytes at the output path. JPEG and WebP
 * are encoded fully into memory and then handed to write_file_atomic in one piece. PNG goes
 * through write_file_streamed, with the encoder pushing its bytes into a sink that writes the file
 * as it goes. Every failure comes back as one complete message: encoder errors get the format's
 * lead text, and publish errors go through write_failure.
 */
#include "engine/encode.hpp"

#include <new>
#include <span>
#include <vector>

#include "engine/encoders/jpeg.hpp"
#include "engine/encoders/png.hpp"
#include "engine/encoders/webp.hpp"
#include "engine/output_paths.hpp"
#include "messages.hpp"

namespace vantorel {
namespace {

// The complete error text for a failed publish: `lead` with the system's
// cause, or the existing-output text when NoReplace found the path taken.
std::string write_failure(std::string_view lead, const WriteError& error, const std::filesystem::path& path) {
  // Under NoReplace a taken path is reported by naming the path, and both the cause and the lead
  // are dropped.
  if (error.kind == WriteError::Kind::AlreadyExists) return msg::fill(msg::kOutputExists, path_to_text(path));
  return msg::fill(lead, error.cause);
}

std::expected<void, std::string> save_jpeg(const Image& image, std::uint8_t quality, const std::filesystem::path& path,
                                           Publish mode) {
  const encoders::JpegOptions options{.quality = quality, .subsampling = encoders::JpegSubsampling::Chroma444};
  auto jpeg = encoders::encode_jpeg(image, options);
  if (!jpeg) return std::unexpected(msg::fill(msg::kJpegCompressFailed, jpeg.error()));
  if (auto w = write_file_atomic(path, jpeg->bytes(), mode); !w) {
    return std::unexpected(write_failure(msg::kWriteJpegFailed, w.error(), path));
  }
  return {};
}

std::expected<void, std::string> save_webp(const Image& image, std::uint8_t quality, const std::filesystem::path& path,
                                           Publish mode) {
  const encoders::WebpOptions options{.lossless = false, .quality = quality, .alpha_compression = true};
  std::vector<std::uint8_t> bytes;
  // Returning false on bad_alloc tells the encoder that this piece failed, instead of letting the
  // exception pass through it.
  const ByteSink collect = [&](std::span<const std::uint8_t> piece) {
    try {
      bytes.insert(bytes.end(), piece.begin(), piece.end());
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  };
  // The bytes are only published after the whole image has been encoded, so a failed encode leaves
  // nothing at the path.
  if (auto encoded = encoders::encode_webp(image, options, collect); !encoded) {
    return std::unexpected(msg::fill(msg::kWebpEncodeFailed, encoded.error()));
  }
  if (auto w = write_file_atomic(path, bytes, mode); !w) {
    return std::unexpected(write_failure(msg::kWriteWebpFailed, w.error(), path));
  }
  return {};
}

std::expected<void, std::string> save_png(const Image& image, const std::filesystem::path& path, Publish mode) {
  const encoders::PngOptions options{
      .deflate = encoders::PngDeflate::Libdeflate, .level = 1, .filter = encoders::PngFilter::Sub};
  auto r =
      write_file_streamed(path, mode, [&](const ByteSink& sink) { return encoders::encode_png(image, options, sink); });
  if (r) return {};
  const StreamError& e = r.error();
  // When from_producer is set, the encoder itself failed and its own text is the cause, whatever
  // the writer saw.
  if (e.from_producer) return std::unexpected(msg::fill(msg::kEncodeFailed, e.producer_error));
  switch (e.write.kind) {
    // A Write error happens while the encoder is streaming into the file, so it counts as an
    // encode failure with the system's cause.
    case WriteError::Kind::Write: return std::unexpected(msg::fill(msg::kEncodeFailed, e.write.cause));
    case WriteError::Kind::Create:
    case WriteError::Kind::Publish:
    case WriteError::Kind::AlreadyExists: break;
  }
  // Create, Publish and AlreadyExists concern the output file itself, so they get the
  // create-output lead, or the existing-output text.
  return std::unexpected(write_failure(msg::kCreateOutputFailed, e.write, path));
}

}  // namespace

std::string_view extension_of(OutputFormat format) {
  switch (format) {
    case OutputFormat::Png: return "png";
    case OutputFormat::Jpeg: return "jpg";
    case OutputFormat::WebP: return "webp";
  }
  // Only an enum value outside the three named ones reaches this line; it falls back to jpg,
  // matching encode_to_file below.
  return "jpg";
}

std::expected<void, std::string> encode_to_file(const Image& image, OutputFormat format, std::uint8_t quality,
                                                const std::filesystem::path& path, Publish mode) {
  switch (format) {
    case OutputFormat::Jpeg: return save_jpeg(image, quality, path, mode);
    case OutputFormat::WebP: return save_webp(image, quality, path, mode);
    case OutputFormat::Png: return save_png(image, path, mode);
  }
  return save_jpeg(image, quality, path, mode);
}

}  // namespace vantorel
