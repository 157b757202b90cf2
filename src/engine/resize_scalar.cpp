// The scalar resize kernels: the reference the SIMD kernels must match.
#include <algorithm>
#include <cmath>

#include "engine/resize_kernels.hpp"

namespace vantorel::resize_detail {
namespace {

// `Channels` 4: RGBA pixels; 3: RGB pixels, alpha 255.
template <unsigned Channels>
void premultiply_scalar(const std::uint8_t* src, std::uint32_t width, std::int16_t* dst,
                        const std::uint8_t* /*ahead*/) {
  // An odd width is rounded up so its last pair gets a second pixel: width 5 gives 6, and the
  // sixth pixel is written as zeros.
  const std::uint32_t even = width + (width & 1u);
  for (std::uint32_t x = 0; x < even; ++x) {
    // Pixel x lands in pair x / 2 (8 int16) at offset x & 1, with its channels 2 apart; x = 3
    // fills indices 9, 11, 13 and 15.
    std::int16_t* pair = dst + std::size_t{x / 2} * 8 + (x & 1u);
    if (x >= width) {
      for (std::size_t c = 0; c < 4; ++c) pair[2 * c] = 0;
      continue;
    }
    const std::uint8_t* p = src + std::size_t{x} * Channels;
    // RGB pixels use alpha 255, so each colour sample comes out as exactly 64 times the colour.
    const std::uint32_t a = Channels == 4 ? p[3] : 255u;
    for (std::size_t c = 0; c < 3; ++c) pair[2 * c] = premultiply_sample(p[c], a);
    pair[6] = premultiply_sample(255u, a);
  }
}

// Sums past the int16 range are clamped rather than wrapped, since negative filter weights can
// overshoot.
std::int16_t saturate_i16(std::int32_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, INT16_MIN, INT16_MAX));
}

void horizontal_row(const std::int16_t* row, const HorizontalTable& table, std::uint32_t out_width, std::int16_t* out) {
  const std::uint32_t taps = table.taps;
  for (std::uint32_t x = 0; x < out_width; ++x) {
    const std::int16_t* w = table.weights.data() + std::size_t{x} * taps;
    std::int32_t acc[4] = {0, 0, 0, 0};
    // Padded taps have weight 0, so they read pair-layout samples but add nothing.
    for (std::uint32_t k = 0; k < taps; ++k) {
      const std::uint32_t sx = table.start[x] + k;
      const std::int16_t* pair = row + std::size_t{sx / 2} * 8 + (sx & 1u);
      for (std::size_t c = 0; c < 4; ++c) acc[c] += std::int32_t{w[k]} * pair[2 * c];
    }
    for (int c = 0; c < 4; ++c) {
      // Adding half of 1 << 14 before the shift rounds the Q14 sum back to sample units.
      out[std::size_t{x} * 4 + c] = saturate_i16((acc[c] + (1 << (kWeightBits - 1))) >> kWeightBits);
    }
  }
}

void horizontal_scalar(const std::int16_t* const* rows, std::int16_t* const* out, std::uint32_t count,
                       const HorizontalTable& table, std::uint32_t out_width) {
  for (std::uint32_t r = 0; r < count; ++r) horizontal_row(rows[r], table, out_width, out[r]);
}

void vertical_scalar(const std::int16_t* const* rows, const std::int32_t* pairs, std::uint32_t count,
                     std::uint32_t width, std::uint8_t* dst) {
  for (std::uint32_t x = 0; x < width; ++x) {
    std::int32_t acc[4] = {0, 0, 0, 0};
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::int32_t pair = pairs[k / 2];
      // Even k takes the sign-extended low half and odd k takes the arithmetic high half, undoing
      // the (w0 & 0xffff) | (w1 << 16) packing.
      const std::int32_t w = (k & 1u) ? (pair >> 16) : static_cast<std::int16_t>(pair & 0xffff);
      for (int c = 0; c < 4; ++c) acc[c] += w * rows[k][std::size_t{x} * 4 + c];
    }
    std::uint8_t* out = dst + std::size_t{x} * 4;
    // In float, as the SIMD kernels do it: alpha = sum / 2^20, colour =
    // premultiplied sum * 255 / alpha sum; clamped to [0, 255] the way
    // the vector min / max instructions clamp, rounded to nearest even.
    const auto clamp = [](float v) {
      v = v > 0.0f ? v : 0.0f;
      return v < 255.0f ? v : 255.0f;
    };
    const float alpha = static_cast<float>(acc[3]);
    const auto a = static_cast<std::uint8_t>(std::nearbyint(clamp(alpha * kSumScale)));
    // A zero alpha zeroes the whole pixel, which also keeps the division below from dividing by
    // zero.
    if (a == 0) {
      out[0] = out[1] = out[2] = out[3] = 0;
      continue;
    }
    // The colour sums share alpha's scale: opaque colour 200 sums to 200 << 20 against 255 << 20,
    // and 200 * 255 / 255 gives 200.
    const float inv = 255.0f / alpha;
    for (int c = 0; c < 3; ++c) {
      out[c] = static_cast<std::uint8_t>(std::nearbyint(clamp(static_cast<float>(acc[c]) * inv)));
    }
    out[3] = a;
  }
}

}  // namespace

const Kernels& scalar_kernels() {
  // The scalar kernels pad taps only to pairs and need no row slack, because they make no wide
  // loads.
  static const Kernels kernels{"scalar",       2, 0, premultiply_scalar<4>, premultiply_scalar<3>, horizontal_scalar,
                               vertical_scalar};
  return kernels;
}

}  // namespace vantorel::resize_detail
