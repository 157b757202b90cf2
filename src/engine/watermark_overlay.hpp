// The pixel side of the watermark engine: making an overlay (a line of text
// or a scaled, faded image), placing it on the 3 x 3 grid and blending it
// into the image. Overlays and the image they go onto are 8-bit RGBA with
// straight alpha.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "engine/image.hpp"

namespace vantorel {

// The largest text size drawn, in pixels from descent to ascent. Larger
// sizes are refused before anything is allocated.
inline constexpr std::uint32_t kMaxWatermarkTextSize = 4096;
// The most memory one overlay (text canvas or resized image) may take.
inline constexpr std::uint64_t kMaxWatermarkOverlayBytes = 256ull << 20;

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// "#rrggbb" (any number of leading '#', also none) as a colour. A pair may
// also be '+' and one digit ("+f" is 15). Anything else gives black.
Rgb parse_color(std::string_view text);

// The bytes of the font collection stored in the program.
std::span<const std::uint8_t> watermark_font();

// One line of `text` drawn with face 0 of the stored font at `size` pixels in
// (colour, opacity), on a transparent canvas of
// (floor(size / 2) * UTF-8 byte count + 20) x (size + 20), origin (10, 5).
// Bytes that are not UTF-8 are drawn as U+FFFD, one for each maximal
// ill-formed subpart (next_code_point).
// Error: the complete message text (font, limits, memory).
std::expected<Image, std::string> create_text_watermark(std::string_view text, std::uint32_t size, Rgb color,
                                                        std::uint8_t opacity);

// The image overlay: `path` decoded, scaled to `scale` percent with Lanczos3
// and its alpha multiplied by `opacity` / 255.
// Error: the complete message text.
std::expected<Image, std::string> create_image_watermark(const std::string& path, std::uint8_t scale,
                                                         std::uint8_t opacity);

// alpha = floor(alpha * opacity / 255) for every pixel of an RGBA8 overlay;
// colours stay. Opacity 255 leaves the overlay as it is.
void apply_overlay_opacity(Image& overlay, std::uint8_t opacity);

struct OverlayPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const OverlayPosition&, const OverlayPosition&) = default;
};

// Top-left corner of an overlay of ow x oh on an image of iw x ih at one of
// "topLeft", "topCenter", "topRight", "centerLeft", "center", "centerRight",
// "bottomLeft", "bottomCenter", "bottomRight" (any other name: bottom
// right), kept `margin` away from the edges it lies against. Worked in signed
// 32-bit arithmetic: a margin of 2^31 or more counts as negative.
OverlayPosition calculate_position(std::uint32_t iw, std::uint32_t ih, std::uint32_t ow, std::uint32_t oh,
                                   std::string_view position, std::uint32_t margin);

// Blends `overlay` into `base` (both RGBA8) with its top-left corner at (x, y):
// colour = base * (1 - a) + overlay * a with a = overlay alpha / 255; the
// base's alpha is kept. Pixels beyond the base's edges are dropped. The
// rotation is accepted and has no effect.
void apply_watermark(Image& base, const Image& overlay, std::int32_t x, std::int32_t y, std::int32_t rotation);

// The same blend for one row of the base: `row` is image row y (RGBA8,
// `width` pixels), the overlay's top-left corner is at (x, oy). Rows the
// overlay does not cover are left as they are. Lets a writer stamp the image
// a row at a time while it encodes it.
void blend_overlay_row(std::uint8_t* row, std::uint32_t width, std::uint32_t y, const Image& overlay, std::int32_t x,
                       std::int32_t oy);

}  // namespace vantorel
