// Opening and decoding an image file, the decoder chosen by the file's
// extension alone (ASCII case ignored); the content is never sniffed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "engine/formats/source.hpp"
#include "engine/image.hpp"

namespace vantorel {

// Decodes the first frame of the image at `path`. EXIF orientation is not
// applied and no metadata is kept. The decoder never reserves more than
// kMaxImageBytes for the pixels: the limit is checked from the header before
// any pixel memory is allocated.
// Error: the cause only (the caller puts its own lead text before it).
std::expected<Image, std::string> decode_image(const std::filesystem::path& path);

// The same for bytes already in memory, with the extension that chooses the
// decoder given separately (without the dot, any case). Used by tests and
// fuzz targets.
std::expected<Image, std::string> decode_image_bytes(std::string_view extension, std::span<const std::uint8_t> bytes);

// The seam for tests that watch or change an input file while it is read
// (engine/formats/source.hpp).
using formats::ReadObserver;
using formats::set_read_observer_for_testing;

}  // namespace vantorel
