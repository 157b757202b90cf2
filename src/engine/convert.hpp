// Colour-type conversions to the 8-bit layouts the resizer and encoders take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "engine/image.hpp"

namespace vantorel {

// 16-bit samples scaled to 8 bits, float samples clamped to 0..1 and scaled,
// grey copied to R, G and B, a missing alpha set to 255.
std::expected<Image, std::string> to_rgba8(const Image& image);
// As to_rgba8, then alpha dropped (not blended).
std::expected<Image, std::string> to_rgb8(const Image& image);

// The same conversions over `count` consecutive pixels of `type` (one row,
// or several packed rows), written to `out` (4 or 3 bytes a pixel). They let
// the resizer and the encoders convert a few rows at a time instead of
// holding a whole converted copy: a grey image at the decoding limit would
// take four times the limit as RGBA.
void pixels_to_rgba8(PixelType type, const std::uint8_t* in, std::size_t count, std::uint8_t* out);
void pixels_to_rgb8(PixelType type, const std::uint8_t* in, std::size_t count, std::uint8_t* out);

}  // namespace vantorel
