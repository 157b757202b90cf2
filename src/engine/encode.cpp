#include "engine/encode.hpp"

#include "engine/encoders.hpp"
#include "engine/output_paths.hpp"
#include "messages.hpp"

namespace vantorel {

std::string_view extension_of(OutputFormat format) {
  switch (format) {
    case OutputFormat::Png: return "png";
    case OutputFormat::Jpeg: return "jpg";
    case OutputFormat::WebP: return "webp";
  }
  return "jpg";
}

std::expected<void, std::string> encode_to_file(const Image& image, OutputFormat format, std::uint8_t quality,
                                                const std::filesystem::path& path, Publish mode) {
  switch (format) {
    case OutputFormat::Jpeg: return encoders::jpeg(image, quality, path, mode);
    case OutputFormat::WebP: return encoders::webp(image, quality, path, mode);
    case OutputFormat::Png: return encoders::png(image, path, mode);
  }
  return encoders::jpeg(image, quality, path, mode);
}

namespace encoders {

std::string write_failure(std::string_view lead, const WriteError& error, const std::filesystem::path& path) {
  if (error.kind == WriteError::Kind::AlreadyExists) return msg::fill(msg::kOutputExists, path_to_text(path));
  return msg::fill(lead, error.cause);
}

}  // namespace encoders
}  // namespace vantorel
