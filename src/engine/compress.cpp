#include "engine/compress.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <system_error>

#include "common/ascii.hpp"
#include "engine/console.hpp"
#include "engine/decode.hpp"
#include "engine/output_paths.hpp"
#include "engine/system_path.hpp"
#include "engine/utf8.hpp"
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

ImageSize per_side_target_size(ImageSize decoded, const CompressOptions& options) {
  if (!options.width && !options.height) return decoded;
  const std::uint32_t tw = options.width.value_or(decoded.width);
  const std::uint32_t th = options.height.value_or(decoded.height);
  if (!options.keep_ratio) return {tw, th};
  const auto ow = static_cast<float>(decoded.width);
  const auto oh = static_cast<float>(decoded.height);
  const float r = fit_ratio(static_cast<float>(tw) / ow, static_cast<float>(th) / oh);
  if (r >= 1.0f) return decoded;
  return {scaled_side(ow, r), scaled_side(oh, r)};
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

namespace {

ImageSize sized(SizeRule rule, ImageSize decoded, const CompressOptions& options) {
  switch (rule) {
    case SizeRule::Proportional: return target_size(decoded, options);
    case SizeRule::PerSide: return per_side_target_size(decoded, options);
    case SizeRule::Decoded: break;
  }
  return decoded;
}

// The extension the format choice compares. Lower-cased: "jpg" when the
// input has none or it is not UTF-8. Only "png" and "webp" select anything,
// and no character outside ASCII lower-cases to an ASCII letter other than
// the Kelvin sign's "k", so lower-casing ASCII alone decides exactly as full
// Unicode lower-casing would.
std::string format_extension(const std::filesystem::path& input, ExtensionCase extension_case) {
  std::string ext = extension_text(input);
  if (extension_case == ExtensionCase::AsStored) return ext;
  if (ext.empty() || !is_valid_utf8(ext)) return "jpg";
  return ascii_lowercase(ext);
}

std::string output_file_name(NameTemplate name, std::string_view stem, const CompressOptions& options,
                             OutputFormat format) {
  if (name == NameTemplate::Watermarked) return watermarked_file_name(stem, timestamp_now(), extension_of(format));
  return compressed_file_name(stem, timestamp_now(), options.quality, size_tag(options.width, options.height),
                              extension_of(format));
}

}  // namespace

OutputFormat choose_output_format(std::string_view format, const std::filesystem::path& input,
                                  ExtensionCase extension_case) {
  return output_format_for(format, format_extension(input, extension_case));
}

std::expected<CompressResult, std::string> compress_to_output(const std::string& input_path,
                                                              const std::string& output_folder,
                                                              const CompressOptions& options,
                                                              const OutputPolicy& policy, OutputClaims* claims) {
  namespace fs = std::filesystem;
  const fs::path input(input_path);
  const bool sizes_fail = policy.unreadable_size == UnreadableSize::Fails;
  std::uint64_t original_size = 0;
  if (sizes_fail) {
    auto length = file_length(input);
    if (!length) return std::unexpected(msg::fill(msg::kReadFileFailed, length.error()));
    original_size = *length;
  }

  // Decode, then resize when the size rule asks for another size. The
  // decoded image is handed over to the resize, so it is released as soon as
  // the resized one exists.
  auto decoded = open_image(input);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  const ImageSize target = sized(policy.size, {decoded->width, decoded->height}, options);
  auto image = resize_to(std::move(*decoded), target, filter_from_name(options.resize_algorithm));
  if (!image) return std::unexpected(std::move(image.error()));

  const OutputFormat format = choose_output_format(options.format, input, policy.extension);
  const std::string stem = file_stem(input);

  // Folder and name. A batch item's name is made first; its folder is
  // printed before it is created, so the line is there also when the
  // creation fails. The other folders are resolved (and created) before the
  // name is made, and only after the image decoded: a file that does not
  // decode never creates a folder.
  fs::path output;
  if (policy.folder == FolderRule::BatchItem) {
    const std::string name = output_file_name(policy.name, stem, options, format);
    const fs::path folder = batch_item_folder(output_folder);
    if (policy.prints_paths) write_stdout_line(msg::fill(msg::kBatchUsingFolder, quoted_text(folder.native())));
    if (auto created = create_batch_item_folder(folder); !created) return std::unexpected(std::move(created.error()));
    output = join_output(folder.native(), name);
  } else {
    auto folder = policy.folder == FolderRule::SingleOutput ? single_output_folder(output_folder)
                                                            : watermark_output_folder(output_folder);
    if (!folder) return std::unexpected(std::move(folder.error()));
    if (policy.prints_paths) write_stdout_line(msg::fill(msg::kBatchUsingFolder, quoted_text(*folder)));
    output = join_output(*folder, output_file_name(policy.name, stem, options, format));
  }
  const std::string output_text = path_to_text(output);
  if (policy.prints_paths) write_stdout_line(msg::fill(msg::kBatchFinalPath, output_text));

  const bool may_replace = policy.existing == ExistingOutput::Replace || options.overwrite;
  if (policy.existing == ExistingOutput::RefuseUnlessOverwrite) {
    // Items of one batch that meet at one file (same name, same folder
    // however spelled): the first to publish wins, the others fail as for a
    // file that was there before, with or without `overwrite`. The early
    // check saves their encode; the publish decides, atomically with giving
    // the file its name, for items that meet there meanwhile.
    if (options.overwrite ? claims && claims->holds(output) : file_length(output).has_value()) {
      return std::unexpected(msg::fill(msg::kOutputExists, output_text));
    }
  }

  if (!sizes_fail) original_size = file_length(input).value_or(0);
  Publish publish = may_replace ? Publish::Replace : Publish::NoReplace;
  if (claims) publish = publish.claimed_in(*claims);
  if (auto written = encode_to_file(*image, format, options.quality, output, publish); !written) {
    return std::unexpected(std::move(written.error()));
  }

  std::uint64_t compressed_size = 0;
  if (sizes_fail) {
    auto length = file_length(output);
    if (!length) return std::unexpected(msg::fill(msg::kReadOutputFailed, length.error()));
    compressed_size = *length;
  } else {
    compressed_size = file_length(output).value_or(0);
  }

  CompressResult result;
  result.success = true;
  result.output_path = output_text;
  // A message without "{}" takes no path: fmt leaves an unused argument out.
  result.message = msg::fill(policy.success_message, result.output_path);
  result.original_size = original_size;
  result.compressed_size = compressed_size;
  return result;
}

std::expected<CompressResult, std::string> compress_image(const std::string& input_path,
                                                          const std::string& output_folder,
                                                          const CompressOptions& options) {
  return compress_to_output(input_path, output_folder, options, kSingleOutput, nullptr);
}

}  // namespace vantorel
