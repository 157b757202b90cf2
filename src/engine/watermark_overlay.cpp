// Colour parsing, placement, the opacity step and the blend of an overlay.
#include "engine/watermark_overlay.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace vantorel {
namespace {

std::optional<std::uint8_t> hex_digit(char c) {
  // Both letter cases are accepted, so 'a' and 'A' are both 10.
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// Two characters as a base-16 byte; "+d" is the single digit d.
std::optional<std::uint8_t> hex_pair(char first, char second) {
  const auto low = hex_digit(second);
  if (!low) return std::nullopt;
  // '+' stands for a zero high digit only in the first position: "+f" is 15, while "f+" fails
  // because '+' is no low digit.
  if (first == '+') return *low;
  const auto high = hex_digit(first);
  if (!high) return std::nullopt;
  return static_cast<std::uint8_t>(*high * 16 + *low);
}

// Signed 32-bit arithmetic that wraps, as the placement rules are stated.
std::int32_t wrap_sub(std::int32_t a, std::int32_t b) {
  // Subtracting as unsigned and casting back avoids signed overflow, so the result is taken modulo
  // 2^32.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

}  // namespace

Rgb parse_color(std::string_view text) {
  // Every leading '#' is skipped, so "##ff8000" parses as well. Exactly six characters must then
  // follow, else the default Rgb is returned: "FF8000" gives {255, 128, 0} and "+f+f+f" gives {15,
  // 15, 15}.
  const auto start = text.find_first_not_of('#');
  const std::string_view hex = start == std::string_view::npos ? std::string_view{} : text.substr(start);
  if (hex.size() != 6) return {};
  std::array<std::uint8_t, 3> channels{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto value = hex_pair(hex[2 * i], hex[2 * i + 1]);
    // One bad pair discards the whole colour, including channels already read.
    if (!value) return {};
    channels[i] = *value;
  }
  return {channels[0], channels[1], channels[2]};
}

void apply_overlay_opacity(Image& overlay, std::uint8_t opacity) {
  // Full opacity leaves every alpha as it is.
  if (opacity == 255) return;
  // floor(A * opacity / 255) == (A * opacity * 32897) >> 23 for all 8-bit A
  // and opacity; the loop vectorises.
  const std::uint32_t op = opacity;
  std::uint8_t* px = overlay.pixels.data();
  const std::size_t count = std::size_t{overlay.width} * overlay.height;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t& a = px[4 * i + 3];
    // The product stays within 32 bits, since 255 * 255 * 32897 is 2139127425. With A at 255 and
    // opacity at 128, the result is 128.
    a = static_cast<std::uint8_t>((a * op * 32897u) >> 23);
  }
}

OverlayPosition calculate_position(std::uint32_t iw_u, std::uint32_t ih_u, std::uint32_t ow_u, std::uint32_t oh_u,
                                   std::string_view position, std::uint32_t margin_u) {
  const auto iw = static_cast<std::int32_t>(iw_u);
  const auto ih = static_cast<std::int32_t>(ih_u);
  const auto ow = static_cast<std::int32_t>(ow_u);
  const auto oh = static_cast<std::int32_t>(oh_u);
  const auto margin = static_cast<std::int32_t>(margin_u);

  // A margin above INT32_MAX reads as negative after the cast and becomes 0 here.
  const std::int32_t m = std::max(margin, 0);
  // The far edge is clamped to 0 when the overlay plus margin is wider than the image: iw 100, ow
  // 300 and margin 20 give -220, so 0. With iw 1000, ow 200 and margin 20 it is 780, and the
  // centre cx is 400.
  const std::int32_t right = std::max(wrap_sub(wrap_sub(iw, ow), margin), 0);
  const std::int32_t bottom = std::max(wrap_sub(wrap_sub(ih, oh), margin), 0);
  const std::int32_t cx = std::max(wrap_sub(iw, ow) / 2, 0);
  const std::int32_t cy = std::max(wrap_sub(ih, oh) / 2, 0);

  if (position == "topLeft") return {m, m};
  if (position == "topCenter") return {cx, m};
  if (position == "topRight") return {right, m};
  if (position == "centerLeft") return {m, cy};
  if (position == "center") return {cx, cy};
  if (position == "centerRight") return {right, cy};
  if (position == "bottomLeft") return {m, bottom};
  if (position == "bottomCenter") return {cx, bottom};
  // Any other position text, including "bottomRight" and an empty one, puts the overlay at the
  // bottom right.
  return {right, bottom};
}

void blend_overlay_row(std::uint8_t* row, std::uint32_t width, std::uint32_t y, const Image& overlay, std::int32_t x,
                       std::int32_t oy) {
  if (x < 0 || oy < 0) return;  // never produced by calculate_position
  const auto ux = static_cast<std::uint32_t>(x);
  const auto uy = static_cast<std::uint32_t>(oy);
  // Nothing is blended for a row above or below the overlay, or when the overlay starts past the
  // row's end.
  if (ux >= width || y < uy || y - uy >= overlay.height) return;
  // Overlay columns past the end of the base row are cut off.
  const std::uint32_t cols = std::min(overlay.width, width - ux);
  const std::uint8_t* src = overlay.pixels.data() + overlay.stride() * (y - uy);
  std::uint8_t* dst = row + std::size_t{ux} * 4;
  for (std::uint32_t j = 0; j < cols; ++j, src += 4, dst += 4) {
    const std::uint8_t alpha = src[3];
    // Fully transparent overlay pixels are skipped. Only R, G and B are mixed, and the base's
    // alpha is left as it is.
    if (alpha == 0) continue;
    const float a = static_cast<float>(alpha) / 255.0f;
    const float keep = 1.0f - a;
    for (int c = 0; c < 3; ++c) {
      const float v = static_cast<float>(dst[c]) * keep + static_cast<float>(src[c]) * a;
      // The value is clamped and then truncated toward zero, so a mix of 119.9 is stored as 119.
      dst[c] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }
  }
}

void apply_watermark(Image& base, const Image& overlay, std::int32_t x, std::int32_t y,
                     [[maybe_unused]] std::int32_t rotation) {
  if (x < 0 || y < 0) return;  // never produced by calculate_position
  const auto uy = static_cast<std::uint32_t>(y);
  // An overlay starting below the base's last row leaves the image unchanged.
  if (uy >= base.height) return;
  // Only the overlay rows that fall inside the base are visited, and blend_overlay_row clips each
  // of them to the base width.
  const std::uint32_t rows = std::min(overlay.height, base.height - uy);
  for (std::uint32_t i = 0; i < rows; ++i) {
    blend_overlay_row(base.pixels.data() + base.stride() * (uy + i), base.width, uy + i, overlay, x, y);
  }
}

}  // namespace vantorel
