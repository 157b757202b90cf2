// Inside the resizer: the fixed-point formats, the filter tables and the row
// kernels. The scalar kernels are the reference; the SIMD kernels compute
// exactly the same integers, so the two give identical pixels.
//
// Pipeline of one resize (horizontal pass first, a few source rows at a
// time):
//   1. premultiply: straight-alpha RGBA8 source rows -> int16 samples in
//      pair layout, colours multiplied by alpha, 64 units per level;
//   2. horizontal: those rows -> int16 RGBA rows of the target width (same
//      units), kept in a small ring of rows;
//   3. vertical: the ring rows an output row needs -> int32 sums, divided
//      back by alpha -> straight-alpha RGBA8 output row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::resize_detail {

// Filter weights are Q14: 1.0 == 1 << 14. The weights of every output
// position sum to exactly 1.0, so a flat area stays exactly flat.
inline constexpr int kWeightBits = 14;
inline constexpr std::int32_t kWeightOne = 1 << kWeightBits;
// Premultiplied samples carry 6 fraction bits: colour c at alpha a becomes
// round(c * a * 64 / 255); an opaque colour c is exactly 64 * c.
inline constexpr int kSampleBits = 6;
// The vertical sums: weight bits times sample bits, one level is 1 << 20.
inline constexpr int kSumBits = kWeightBits + kSampleBits;
inline constexpr float kSumScale = 1.0f / static_cast<float>(1 << kSumBits);

// One premultiplied sample from a colour (or 255 for the alpha channel) and
// an alpha: round(x * 16448 / 65536), computed as the SIMD kernels do it
// (u16 high multiply by 32896, then a rounding halving).
constexpr std::int16_t premultiply_sample(std::uint32_t colour, std::uint32_t alpha) {
  const std::uint32_t x = colour * alpha;  // at most 65025: fits 16 bits
  return static_cast<std::int16_t>((((x * 32896u) >> 16) + 1u) >> 1);
}

// The horizontal filter: every output x reads `taps` consecutive source
// pixels from start[x] (always even, so a read begins on a pixel pair) with
// the Q14 weights weights[x * taps ...]; taps past the real filter are 0.
// `pairs` repeats each weight pair (w0, w1) four times, the form the SIMD
// kernel multiplies a pixel pair (R0 R1 G0 G1 B0 B1 A0 A1) with.
struct HorizontalTable {
  std::uint32_t taps = 0;
  std::vector<std::uint32_t> start;
  std::vector<std::int16_t> weights;
  std::vector<std::int16_t> pairs;
  std::size_t row_pixels = 0;  // pixels a premultiplied row must hold (even)
};

// The vertical filter: output row y reads count[y] (even) consecutive
// source rows from start[y], the last one a padding of weight 0 when the
// filter has an odd number of taps; weight pair k (rows 2k and 2k + 1 of the
// window) is packed as (w0 & 0xffff) | (w1 << 16).
struct VerticalTable {
  std::uint32_t taps = 0;  // the most pairs any row uses, times two
  std::vector<std::uint32_t> start;
  std::vector<std::uint32_t> count;
  std::vector<std::uint32_t> used;  // rows with a weight: count[y] or count[y] - 1
  std::vector<std::int32_t> pairs;  // out rows x (taps / 2)
  std::uint32_t ring_rows = 0;      // intermediate rows the pipeline must keep
};

// Source rows the horizontal pass filters at once.
inline constexpr std::uint32_t kBatchRows = 4;

// The kernels of one instruction set.
struct Kernels {
  const char* name;
  // Taps of the horizontal table are padded to a multiple of this.
  std::uint32_t horizontal_tap_multiple;
  // Extra int16 a row buffer needs past its end for the kernels' wide
  // loads and stores.
  std::size_t row_slack;
  // Straight RGBA8 source row of `width` pixels -> premultiplied pair
  // layout: pixels 2m and 2m+1 as R0 R1 G0 G1 B0 B1 A0 A1; an odd width's
  // last pair is completed with a zero pixel. `ahead` (or null) is a row
  // the next batch will read: it is fetched into the cache meanwhile.
  void (*premultiply)(const std::uint8_t* src, std::uint32_t width, std::int16_t* dst, const std::uint8_t* ahead);
  // Opaque RGB8 source row of `width` pixels (3 bytes each) -> the same
  // pair layout premultiply gives for those pixels with alpha 255.
  void (*premultiply_rgb)(const std::uint8_t* src, std::uint32_t width, std::int16_t* dst, const std::uint8_t* ahead);
  // `count` (1 to kBatchRows) premultiplied pair-layout rows -> as many
  // rows of `out_width` int16 RGBA pixels. Rows share the weights, so
  // filtering several at once reads the table once for all of them.
  void (*horizontal)(const std::int16_t* const* rows, std::int16_t* const* out, std::uint32_t count,
                     const HorizontalTable& table, std::uint32_t out_width);
  // `count` (even) int16 RGBA rows with their weight pairs -> one
  // straight-alpha RGBA8 row of `width` pixels.
  void (*vertical)(const std::int16_t* const* rows, const std::int32_t* pairs, std::uint32_t count, std::uint32_t width,
                   std::uint8_t* dst);
};

const Kernels& scalar_kernels();
// The best kernels of this processor (the scalar ones where it has no
// supported SIMD extension).
const Kernels& simd_kernels();

// Test support: the SIMD targets compiled in and supported by this
// processor (name, Highway target bit), and limiting dispatch to one of them
// (0 lifts the limit).
std::vector<std::pair<std::string, std::int64_t>> simd_targets();
void force_simd_target(std::int64_t target);

}  // namespace vantorel::resize_detail
