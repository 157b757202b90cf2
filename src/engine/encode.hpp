// The output formats and the compression commands' encoding: each format
// with its settings, published at the output path.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/file_write.hpp"
#include "engine/image.hpp"

namespace vantorel {

enum class OutputFormat { Png, Jpeg, WebP };

// "png", "jpg", "webp".
std::string_view extension_of(OutputFormat format);

// Encodes `image` as `format` with the compression commands' settings and
// publishes it at `path` (the encoders themselves: engine/encoders/).
//   Jpeg: 4:4:4, baseline, the given quality (1..100, else fails): the
//         bytes TurboJPEG's tjCompress2 gives.
//   WebP: lossy at the given quality, compressed alpha.
//   Png:  libdeflate level 1, filter Sub on every row, colour type and bit
//         depth of the image kept; float images fail.
// JPEG and WebP are encoded into memory and published in one write; PNG
// streams into the file. No encoder makes a whole converted copy of the
// image: types a library does not read directly are converted a row or a
// strip at a time.
// Error: the complete message text (the lead texts of the message table).
std::expected<void, std::string> encode_to_file(const Image& image, OutputFormat format, std::uint8_t quality,
                                                const std::filesystem::path& path, Publish mode);

}  // namespace vantorel
