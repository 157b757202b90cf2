// The encoders of the watermark commands' output.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "engine/encode.hpp"
#include "engine/image.hpp"

namespace vantorel {

// Writes the stamped image (8-bit RGBA) to `path` as `format`, published
// whole (a failed write leaves no file behind; an existing file is replaced):
//   Png:  8-bit RGBA, libpng at zlib level 1 with adaptive row filtering.
//   Jpeg: baseline at quality 90, 4:2:0, from R, G and B (alpha dropped).
//   WebP: lossless, every pixel kept exactly (colours under alpha 0 too).
// Error: the complete message text ("无法创建输出文件: {}", "编码失败: {}").
std::expected<void, std::string> write_watermarked(const Image& rgba, OutputFormat format,
                                                   const std::filesystem::path& path);

}  // namespace vantorel
