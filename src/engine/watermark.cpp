// The two watermark commands.
#include "engine/watermark.hpp"

#include <filesystem>
#include <system_error>

#include "engine/compress.hpp"
#include "engine/convert.hpp"
#include "engine/decode.hpp"
#include "engine/image.hpp"
#include "engine/output_paths.hpp"
#include "engine/output_policy.hpp"
#include "engine/watermark_encode.hpp"
#include "engine/watermark_overlay.hpp"
#include "messages.hpp"

namespace vantorel {
namespace {

// The watermark output's policy. The steps below read its extension case and
// its success message; the rest is built into them, and the assertion keeps
// the policy in step: the stamped image keeps the decoded size, goes to
// watermark_output_folder under the watermarked name, replaces a file of
// that name, and nothing is printed.
constexpr const OutputPolicy& kPolicy = kWatermarkOutput;
static_assert(kPolicy.size == SizeRule::Decoded && kPolicy.folder == FolderRule::WatermarkOutput &&
              kPolicy.name == NameTemplate::Watermarked && kPolicy.existing == ExistingOutput::Replace &&
              kPolicy.unreadable_size == UnreadableSize::Fails && !kPolicy.prints_paths);

std::expected<Image, std::string> make_overlay(const WatermarkOptions& o) {
  if (o.watermark_type == "text") {
    return create_text_watermark(o.text_content, o.text_size, parse_color(o.text_color), o.text_opacity);
  }
  return create_image_watermark(o.image_path, o.image_scale, o.image_opacity);
}

struct Stamped {
  WatermarkResult result;
  std::filesystem::path path;  // the file written, as the system names it
};

std::expected<Stamped, std::string> stamp(const std::string& input_path, const std::string& output_folder,
                                          const WatermarkOptions& options) {
  const std::filesystem::path input(input_path);
  auto decoded = decode_image(input);
  if (!decoded) return std::unexpected(msg::fill(msg::kOpenImageFailed, decoded.error()));
  const Image& image = *decoded;
  // The base is the decoded image read as 8-bit RGBA. It is never made whole
  // in that form: each row is converted and stamped as the encoder asks for
  // it, so a grey image is not held at four times its size. RGBA8 rows that
  // the overlay does not touch go to the encoder as they are.
  auto row_buffer = PixelBuffer::allocate(std::size_t{image.width} * 4);
  if (!row_buffer) return std::unexpected(msg::fill(msg::kOpenImageFailed, row_buffer.error()));

  auto overlay = make_overlay(options);
  if (!overlay) return std::unexpected(overlay.error());
  const auto at =
      calculate_position(image.width, image.height, overlay->width, overlay->height, options.position, options.margin);
  const auto covers = [&](std::uint32_t y) {
    return at.y >= 0 && y >= static_cast<std::uint32_t>(at.y) &&
           y - static_cast<std::uint32_t>(at.y) < overlay->height && overlay->width > 0;
  };
  const encoders::RgbaRows stamped{image.width, image.height, [&](std::uint32_t y) -> const std::uint8_t* {
                                     const std::uint8_t* in = image.pixels.data() + image.stride() * y;
                                     if (image.type == PixelType::Rgba8 && !covers(y)) return in;
                                     std::uint8_t* row = row_buffer->data();
                                     pixels_to_rgba8(image.type, in, image.width, row);
                                     blend_overlay_row(row, image.width, y, *overlay, at.x, at.y);
                                     return row;
                                   }};

  // No format option: the input's extension alone chooses ("png" and "webp"
  // keep their format, everything else becomes JPEG).
  const OutputFormat format = choose_output_format({}, input, kPolicy.extension);
  auto folder = watermark_output_folder(output_folder);
  if (!folder) return std::unexpected(folder.error());
  auto path = join_output(*folder, watermarked_file_name(file_stem(input), timestamp_now(), extension_of(format)));
  if (auto written = write_watermarked(stamped, format, path); !written) return std::unexpected(written.error());

  const std::string shown = path_to_text(path);
  return Stamped{WatermarkResult{true, msg::fill(kPolicy.success_message, shown), shown}, std::move(path)};
}

}  // namespace

std::expected<WatermarkResult, std::string> add_watermark(const std::string& input_path,
                                                          const std::string& output_folder,
                                                          const WatermarkOptions& options) {
  auto stamped = stamp(input_path, output_folder, options);
  if (!stamped) return std::unexpected(stamped.error());
  return std::move(stamped->result);
}

std::expected<CompressResult, std::string> compress_with_watermark(const std::string& input_path,
                                                                   const std::string& output_folder,
                                                                   const CompressOptions& compress,
                                                                   const WatermarkOptions& watermark) {
  auto compressed = compress_image(input_path, output_folder, compress);
  if (!compressed) return std::unexpected(compressed.error());
  auto stamped = stamp(compressed->output_path, output_folder, watermark);
  if (!stamped) return std::unexpected(stamped.error());

  std::error_code ec;
  const auto size = std::filesystem::file_size(stamped->path, ec);
  if (ec) return std::unexpected(msg::fill(msg::kReadOutputFailed, ec.message()));
  return CompressResult{true, std::move(stamped->result.message), compressed->original_size, size,
                        std::move(stamped->result.output_path)};
}

}  // namespace vantorel
