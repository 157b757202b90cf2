// Writing the watermark commands' output: the stamped image, handed over a
// row at a time, with the watermark commands' settings of each format.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "engine/encode.hpp"
#include "engine/encoders/rows.hpp"
#include "engine/image.hpp"

namespace vantorel {

// Writes the stamped image to `path` as `format`, published whole (a failed
// write leaves no file behind; an existing file is replaced):
//   Png:  8-bit RGBA, libpng at zlib level 1 with adaptive row filtering.
//   Jpeg: baseline at quality 90, 4:2:0, from R, G and B (alpha dropped).
//   WebP: lossless, every pixel kept exactly (colours under alpha 0 too).
// PNG and WebP stream into the file; JPEG is compressed into memory first.
// The image is never needed whole in 8-bit RGBA: each row can be converted
// and stamped as it is written.
// Error: the complete message text ("无法创建输出文件: {}", "编码失败: {}").
std::expected<void, std::string> write_watermarked(const encoders::RgbaRows& rows, OutputFormat format,
                                                   const std::filesystem::path& path);

// The same for a whole 8-bit RGBA image.
std::expected<void, std::string> write_watermarked(const Image& rgba, OutputFormat format,
                                                   const std::filesystem::path& path);

}  // namespace vantorel
