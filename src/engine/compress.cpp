#include "engine/compress.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <system_error>

#include "engine/decode.hpp"
#include "engine/output_paths.hpp"
#include "engine/system_path.hpp"
#include "messages.hpp"

namespace vantorel {

std::expected<std::uint64_t, std::string> file_length(const std::filesystem::path& path) {
  if (const int error = system_path_error(path)) return std::unexpected(std::system_category().message(error));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(std::system_category().message(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<Image, std::string> open_image(const std::filesystem::path& path) {
  auto image = decode_image(path);
  if (!image) return std::unexpected(msg::fill(msg::kOpenImageFailed, image.error()));
  return image;
}

std::uint32_t saturate_u32(float x) {
  if (!(x > 0.0f)) return 0;  // negatives and NaN
  if (x > 4294967040.0f) return 4294967295u;
  return static_cast<std::uint32_t>(x);
}

std::uint32_t scaled_side(float side, float factor) {
  const float x = side * factor;
  const std::uint32_t n = saturate_u32(x);
  return n == 0 && x > 0.0f ? 1u : n;
}

float fit_ratio(float width_ratio, float height_ratio) {
  if (std::isnan(width_ratio)) return height_ratio;
  if (std::isnan(height_ratio)) return width_ratio;
  return std::min(width_ratio, height_ratio);
}

ImageSize target_size(ImageSize decoded, const CompressOptions& options) {
  const float ow = static_cast<float>(decoded.width);
  const float oh = static_cast<float>(decoded.height);
  const auto& w = options.width;
  const auto& h = options.height;
  if (w && h) {
    if (!options.keep_ratio) return {*w, *h};
    const float r = fit_ratio(static_cast<float>(*w) / ow, static_cast<float>(*h) / oh);
    return {scaled_side(ow, r), scaled_side(oh, r)};
  }
  if (w) return {*w, scaled_side(oh, static_cast<float>(*w) / ow)};
  if (h) return {scaled_side(ow, static_cast<float>(*h) / oh), *h};
  return decoded;
}

std::expected<Image, std::string> resize_image(const Image& image, std::uint32_t width, std::uint32_t height,
                                               ResizeFilter filter) {
  // Bounded like a decoded image, so that an absurd target size ends in an
  // error text instead of exhausting memory.
  const std::uint64_t target_bytes = std::uint64_t{width} * height * 4;
  if (width != 0 && target_bytes / width / 4 != height) return std::unexpected(std::string(msg::kResizedImageFailed));
  if (target_bytes > kMaxImageBytes) {
    return std::unexpected(
        msg::fill(msg::kResizeFailed, msg::fill(msg::kResizeTargetOverLimit, width, height, kMaxImageBytes)));
  }
  auto dst = Image::create(width, height, PixelType::Rgba8);
  if (!dst) return std::unexpected(msg::fill(msg::kResizeFailed, dst.error()));

  // The resizer reads every decoded type itself, converting a row at a time:
  // the only whole image besides the decoded one is the resized one.
  const RgbaView view{image.pixels.data(), image.width, image.height, image.stride(), image.type};
  const RgbaTarget target{dst->pixels.data(), dst->width, dst->height, dst->stride()};
  if (auto r = resize_rgba8(view, target, filter); !r) {
    const auto lead = r.error().kind == ResizeError::Kind::Source ? msg::kResizeSourceFailed : msg::kResizeFailed;
    return std::unexpected(msg::fill(lead, r.error().cause));
  }
  return dst;
}

std::expected<Image, std::string> resize_to(Image image, ImageSize target, ResizeFilter filter) {
  if (target == ImageSize{image.width, image.height}) return image;
  return resize_image(image, target.width, target.height, filter);
}

ResizeFilter filter_from_name(const std::string& resize_algorithm) {
  return resize_algorithm == "bilinear" ? ResizeFilter::Bilinear : ResizeFilter::Lanczos3;
}

OutputFormat output_format_for(std::string_view format, std::string_view extension) {
  if (format == "jpeg" || format == "jpg") return OutputFormat::Jpeg;
  if (format == "png") return OutputFormat::Png;
  if (format == "webp") return OutputFormat::WebP;
  if (extension == "png") return OutputFormat::Png;
  if (extension == "webp") return OutputFormat::WebP;
  return OutputFormat::Jpeg;
}

std::string extension_text(const std::filesystem::path& path) {
  const std::string ext = path.extension().native();
  return ext.empty() ? ext : ext.substr(1);
}

std::expected<CompressResult, std::string> compress_image(const std::string& input_path,
                                                          const std::string& output_folder,
                                                          const CompressOptions& options) {
  const std::filesystem::path input(input_path);
  auto original_size = file_length(input);
  if (!original_size) return std::unexpected(msg::fill(msg::kReadFileFailed, original_size.error()));

  auto decoded = open_image(input);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  const ImageSize target = target_size({decoded->width, decoded->height}, options);
  auto image = resize_to(std::move(*decoded), target, filter_from_name(options.resize_algorithm));
  if (!image) return std::unexpected(std::move(image.error()));

  // Extensions are compared as stored: photo.PNG is not "png".
  const OutputFormat format = output_format_for(options.format, extension_text(input));
  const std::string stem = file_stem(input);
  auto folder = single_output_folder(output_folder);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const std::string name = compressed_file_name(stem, timestamp_now(), options.quality,
                                                size_tag(options.width, options.height), extension_of(format));
  const std::filesystem::path output = join_output(*folder, name);

  if (auto written = encode_to_file(*image, format, options.quality, output, Publish::Replace); !written) {
    return std::unexpected(std::move(written.error()));
  }
  auto compressed_size = file_length(output);
  if (!compressed_size) return std::unexpected(msg::fill(msg::kReadOutputFailed, compressed_size.error()));

  CompressResult result;
  result.success = true;
  result.output_path = path_to_text(output);
  result.message = msg::fill(msg::kSavedTo, result.output_path);
  result.original_size = *original_size;
  result.compressed_size = *compressed_size;
  return result;
}

}  // namespace vantorel
