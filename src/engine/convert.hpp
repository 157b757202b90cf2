// Colour-type conversions to the 8-bit layouts the resizer and encoders take.
#pragma once

#include <expected>
#include <string>

#include "engine/image.hpp"

namespace vantorel {

// 16-bit samples scaled to 8 bits, float samples clamped to 0..1 and scaled,
// grey copied to R, G and B, a missing alpha set to 255.
std::expected<Image, std::string> to_rgba8(const Image& image);
// As to_rgba8, then alpha dropped (not blended).
std::expected<Image, std::string> to_rgb8(const Image& image);

}  // namespace vantorel
