// The encoders of the watermark commands' output.
#pragma once

#include <expected>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/encode.hpp"
#include "engine/image.hpp"

namespace vantorel {

// The stamped image as the writers read it: `height` rows of `width` 8-bit
// RGBA pixels, asked for top to bottom, each once; a row's pointer stays
// valid until the next row is asked for. The image is never needed whole in
// this form: each row can be converted and stamped as it is written.
struct RgbaRows {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::function<const std::uint8_t*(std::uint32_t y)> row;  // must not throw
};

// Writes the stamped image to `path` as `format`, published whole (a failed
// write leaves no file behind; an existing file is replaced):
//   Png:  8-bit RGBA, libpng at zlib level 1 with adaptive row filtering.
//   Jpeg: baseline at quality 90, 4:2:0, from R, G and B (alpha dropped).
//   WebP: lossless, every pixel kept exactly (colours under alpha 0 too).
// Error: the complete message text ("无法创建输出文件: {}", "编码失败: {}").
std::expected<void, std::string> write_watermarked(const RgbaRows& rows, OutputFormat format,
                                                   const std::filesystem::path& path);

// The same for a whole 8-bit RGBA image.
std::expected<void, std::string> write_watermarked(const Image& rgba, OutputFormat format,
                                                   const std::filesystem::path& path);

}  // namespace vantorel
