// Single-image compression and the steps it shares with the batch and the
// watermark commands.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "engine/image.hpp"
#include "engine/records.hpp"
#include "engine/resize.hpp"

namespace vantorel {

// compress_image: decode, resize when asked, encode, write under the new name
// in the folder of rule A. Error: the complete message text.
std::expected<CompressResult, std::string> compress_image(const std::string& input_path,
                                                          const std::string& output_folder,
                                                          const CompressOptions& options);

// Resize step: converts to RGBA8 and resizes to (width, height).
// Error: the complete message text ("创建源图像失败: {}", "调整尺寸失败: {}",
// "无法创建调整后的图像").
std::expected<Image, std::string> resize_image(const Image& image, std::uint32_t width, std::uint32_t height,
                                               ResizeFilter filter);

// "bilinear" selects bilinear interpolation, anything else Lanczos3.
ResizeFilter filter_from_name(const std::string& resize_algorithm);

}  // namespace vantorel
