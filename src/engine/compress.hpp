// Compression of one image, as a single output (compress_image) or as a batch
// item (batch.hpp): one pipeline, told apart by an OutputPolicy; and the
// steps it shares with the watermark commands.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/encode.hpp"
#include "engine/file_write.hpp"
#include "engine/image.hpp"
#include "engine/output_policy.hpp"
#include "engine/records.hpp"
#include "engine/resize.hpp"

namespace vantorel {

// compress_image: compress_to_output as a single output (kSingleOutput).
// Error: the complete message text.
std::expected<CompressResult, std::string> compress_image(const std::string& input_path,
                                                          const std::string& output_folder,
                                                          const CompressOptions& options);

// The pipeline of one compressed output, in this order: the input's length
// (when an unreadable one fails the call), decode, size, output format,
// name and folder, the existing-file check, the input's length (when an
// unreadable one is 0), encode and write, the output's length, the reply.
// `policy` says how each step goes (output_policy.hpp). `claims`, when
// given, are the output paths of the batch this output belongs to: one of
// them is never written again, also with `overwrite`. Error: the complete message text.
std::expected<CompressResult, std::string> compress_to_output(const std::string& input_path,
                                                              const std::string& output_folder,
                                                              const CompressOptions& options,
                                                              const OutputPolicy& policy, OutputClaims* claims);

// The steps below are the pipeline's, and shared with the watermark commands.

// Length in bytes of the file at `path` from its metadata (symbolic links
// followed). Error: the system's description.
std::expected<std::uint64_t, std::string> file_length(const std::filesystem::path& path);

// Open and decode. Error: the complete "无法打开图片: {}" text.
std::expected<Image, std::string> open_image(const std::filesystem::path& path);

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// A float converted to u32 by truncation toward zero: 0 for negatives and
// NaN, 4294967295 above the largest float below 2^32.
std::uint32_t saturate_u32(float x);

// A side computed from the decoded side and a scale factor: saturate_u32 of
// their product, but at least 1 when the product is above 0, so that a very
// long or very tall image keeps one row or column instead of none. A factor
// of 0 (a requested side of 0) still gives 0.
std::uint32_t scaled_side(float side, float factor);

// The smaller of two scale factors; a NaN on one side gives the other.
float fit_ratio(float width_ratio, float height_ratio);

// The target size of SizeRule::Proportional for a decoded (width, height):
// both sides given scale together when keep_ratio (enlarging too) or are
// taken as they are; a lone side scales the other by its ratio. 32-bit float
// arithmetic throughout; sides computed by the ratio are scaled_side's.
ImageSize target_size(ImageSize decoded, const CompressOptions& options);

// The target size of SizeRule::PerSide: a side given replaces its side, a
// side not given stays; with keep_ratio both scale together to fit inside
// the sides asked for (the decoded ones standing in for a side not given),
// and an image that fits already keeps its size.
ImageSize per_side_target_size(ImageSize decoded, const CompressOptions& options);

// Resizes to `target` when it differs from the image's size, else hands the
// image back unchanged (keeping its colour type). Errors as resize_image.
std::expected<Image, std::string> resize_to(Image image, ImageSize target, ResizeFilter filter);

// The output format for the `format` option text: "jpeg"/"jpg", "png" and
// "webp" compared exactly; any other text follows `extension` (given
// without the dot, as the caller wants it compared): "png" and "webp"
// select those, everything else JPEG.
OutputFormat output_format_for(std::string_view format, std::string_view extension);

// The input path's extension without the dot, as stored (empty when none).
std::string extension_text(const std::filesystem::path& path);

// The output format: the `format` option text when it names one, else the
// input's extension compared as `extension_case` says (output_format_for).
OutputFormat choose_output_format(std::string_view format, const std::filesystem::path& input,
                                  ExtensionCase extension_case);

// Resize step: resizes to (width, height), giving RGBA8 whatever the type.
// Error: the complete message text ("创建源图像失败: {}", "调整尺寸失败: {}",
// "无法创建调整后的图像").
std::expected<Image, std::string> resize_image(const Image& image, std::uint32_t width, std::uint32_t height,
                                               ResizeFilter filter);

// "bilinear" selects bilinear interpolation, anything else Lanczos3.
ResizeFilter filter_from_name(const std::string& resize_algorithm);

}  // namespace vantorel
