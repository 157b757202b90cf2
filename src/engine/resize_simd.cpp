// The SIMD resize kernels (Highway), compiled for SSE4, AVX2 and AVX-512 and
// chosen at run time by processor detection. They compute the same integers
// as the scalar reference in resize_scalar.cpp; the comments there hold the
// formats. Targets below SSE4 use the scalar kernels.
#include <algorithm>
#include <cstring>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/resize_simd.cpp"
// foreach_target.h comes first: it compiles this file again for each target.
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/cache_control.h>
#include <hwy/highway.h>
#include <hwy/targets.h>

#include "engine/resize_kernels.hpp"

HWY_BEFORE_NAMESPACE();
namespace vantorel::resize_detail::HWY_NAMESPACE {

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_SSE4
namespace hn = hwy::HWY_NAMESPACE;

// Byte shuffles within each 16-byte block of four RGBA pixels: to pair
// layout (R0 R1 G0 G1 B0 B1 A0 A1 per two pixels), and each pixel pair's
// alphas in the colour places with zeros in the alpha places.
alignas(64) constexpr std::uint8_t kPairOrder[32] = {0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,
                                                     0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15};
alignas(64) constexpr std::uint8_t kPairAlpha[32] = {3, 7, 3, 7, 3, 7, 0x80, 0x80, 11, 15, 11, 15, 11, 15, 0x80, 0x80,
                                                     3, 7, 3, 7, 3, 7, 0x80, 0x80, 11, 15, 11, 15, 11, 15, 0x80, 0x80};
// 255 in the alpha places of the pair layout: the alpha sample is a * 255.
alignas(64) constexpr std::uint16_t kAlphaPlaces[32] = {0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255,
                                                        0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255};

void Premultiply(const std::uint8_t* src, std::uint32_t width, std::int16_t* dst, const std::uint8_t* ahead) {
  const hn::ScalableTag<std::uint16_t> d16;
  const hn::RebindToSigned<decltype(d16)> di16;
  const hn::Rebind<std::uint8_t, decltype(d16)> d8;  // one byte per u16 lane
  const size_t n = hn::Lanes(d16);                   // samples = n / 4 pixels
  const size_t pixels = n / 4;
  // Byte tables are read per 16-byte block; load as many bytes as d8 holds.
  const auto order = hn::LoadU(d8, kPairOrder);
  const auto alpha_order = hn::LoadU(d8, kPairAlpha);
  const auto alpha_places = hn::LoadU(d16, kAlphaPlaces);
  const auto scale = hn::Set(d16, 32896);
  const auto zero = hn::Zero(d16);
  const auto convert = [&](hn::VFromD<decltype(d8)> bytes, std::int16_t* out) {
    const auto v = hn::PromoteTo(d16, hn::TableLookupBytes(bytes, order));
    const auto m = hn::Or(hn::PromoteTo(d16, hn::TableLookupBytesOr0(bytes, alpha_order)), alpha_places);
    const auto p = hn::AverageRound(hn::MulHigh(hn::Mul(v, m), scale), zero);
    hn::StoreU(hn::BitCast(di16, p), di16, out);
  };
  std::uint32_t x = 0;
  if (ahead) {
    // Source rows come from main memory; fetch the next batch's while this
    // one is filtered (one prefetch per 64-byte line).
    const size_t per_line = std::max<size_t>(64 / (pixels * 4), 1);
    size_t i = 0;
    for (; x + pixels <= width; x += static_cast<std::uint32_t>(pixels), ++i) {
      if (i % per_line == 0) hwy::Prefetch(ahead + std::size_t{x} * 4);
      convert(hn::LoadU(d8, src + std::size_t{x} * 4), dst + std::size_t{x} * 4);
    }
  }
  for (; x + pixels <= width; x += static_cast<std::uint32_t>(pixels)) {
    convert(hn::LoadU(d8, src + std::size_t{x} * 4), dst + std::size_t{x} * 4);
  }
  if (x < width) {
    // The last pixels through a zero-filled block: zero pixels stay zero.
    alignas(64) std::uint8_t tail[64] = {};
    std::memcpy(tail, src + std::size_t{x} * 4, std::size_t{width - x} * 4);
    convert(hn::Load(d8, tail), dst + std::size_t{x} * 4);
  }
}

// Byte shuffles of four RGB pixels (12 bytes) to two pixel pairs in pair
// layout, one byte a 16-bit lane (0x80: a zero byte).
alignas(16) constexpr std::uint8_t kRgbPairsLow[16] = {0, 0x80, 3, 0x80, 1,    0x80, 4,    0x80,
                                                       2, 0x80, 5, 0x80, 0x80, 0x80, 0x80, 0x80};
alignas(16) constexpr std::uint8_t kRgbPairsHigh[16] = {6, 0x80, 9,  0x80, 7,    0x80, 10,   0x80,
                                                        8, 0x80, 11, 0x80, 0x80, 0x80, 0x80, 0x80};
// An opaque pixel's premultiplied alpha sample (255 * 64) in the alpha places.
alignas(16) constexpr std::uint16_t kOpaqueAlpha[8] = {0, 0, 0, 0, 0, 0, 255 * 64, 255 * 64};

// Opaque colours need no multiply: the sample is the colour times 64. Four
// pixels a step in 16-byte blocks, whatever the target's width.
void PremultiplyRgb(const std::uint8_t* src, std::uint32_t width, std::int16_t* dst, const std::uint8_t* ahead) {
  const hn::Full128<std::uint8_t> d8;
  const hn::Full128<std::uint16_t> d16;
  const hn::Full128<std::int16_t> di16;
  const auto low = hn::Load(d8, kRgbPairsLow);
  const auto high = hn::Load(d8, kRgbPairsHigh);
  const auto alpha = hn::Load(d16, kOpaqueAlpha);
  const auto convert = [&](hn::VFromD<decltype(d8)> bytes, std::int16_t* out) {
    const auto a = hn::Or(hn::ShiftLeft<6>(hn::BitCast(d16, hn::TableLookupBytesOr0(bytes, low))), alpha);
    const auto b = hn::Or(hn::ShiftLeft<6>(hn::BitCast(d16, hn::TableLookupBytesOr0(bytes, high))), alpha);
    hn::StoreU(hn::BitCast(di16, a), di16, out);
    hn::StoreU(hn::BitCast(di16, b), di16, out + 8);
  };
  // A step loads 16 bytes and uses 12: stop while 16 still lie in the row.
  std::uint32_t x = 0;
  if (ahead) {
    // As Premultiply: fetch the next batch's row, one 64-byte line every
    // 16 pixels (48 bytes, so no line is skipped).
    for (; x + 6 <= width; x += 4) {
      if (x % 16 == 0) hwy::Prefetch(ahead + std::size_t{x} * 3);
      convert(hn::LoadU(d8, src + std::size_t{x} * 3), dst + std::size_t{x} * 4);
    }
  }
  for (; x + 6 <= width; x += 4) convert(hn::LoadU(d8, src + std::size_t{x} * 3), dst + std::size_t{x} * 4);
  for (; x + 4 <= width; x += 4) {
    alignas(16) std::uint8_t block[16] = {};
    std::memcpy(block, src + std::size_t{x} * 3, 12);
    convert(hn::Load(d8, block), dst + std::size_t{x} * 4);
  }
  // The last one to three pixels, and the zero pixel that completes an odd
  // width's last pair.
  const std::uint32_t even = width + (width & 1u);
  for (; x < even; ++x) {
    std::int16_t* pair = dst + std::size_t{x / 2} * 8 + (x & 1u);
    for (int c = 0; c < 3; ++c) {
      pair[2 * c] = x < width ? static_cast<std::int16_t>(src[std::size_t{x} * 3 + c] << 6) : std::int16_t{0};
    }
    pair[6] = x < width ? std::int16_t{255 * 64} : std::int16_t{0};
  }
}

// Sum of the 128-bit blocks of v: one RGBA sum.
template <class D>
HWY_INLINE hn::Vec128<std::int32_t> SumBlocks(D d, hn::VFromD<D> v) {
  if constexpr (sizeof(hn::VFromD<D>) == 16) {
    (void)d;
    return v;
  } else {
    const hn::Half<D> dh;
    return SumBlocks(dh, hn::Add(hn::LowerHalf(dh, v), hn::UpperHalf(dh, v)));
  }
}

// The weighted sum of one output pixel: `kGroups` vectors of taps (0: the
// count is only known at run time).
template <size_t kGroups, class D16, class D32>
HWY_INLINE hn::VFromD<D32> Taps(D16 d16, D32 d32, const std::int16_t* px, const std::int16_t* w, size_t groups) {
  const size_t n = hn::Lanes(d16);
  auto acc = hn::Zero(d32);
  auto unused = hn::Zero(d32);
  if constexpr (kGroups == 0) {
    for (size_t g = 0; g < groups; ++g) {
      acc = hn::ReorderWidenMulAccumulate(d32, hn::LoadU(d16, px + g * n), hn::LoadU(d16, w + g * n), acc, unused);
    }
  } else {
    (void)groups;
#pragma GCC unroll 8
    for (size_t g = 0; g < kGroups; ++g) {
      acc = hn::ReorderWidenMulAccumulate(d32, hn::LoadU(d16, px + g * n), hn::LoadU(d16, w + g * n), acc, unused);
    }
  }
  return hn::RearrangeToOddPlusEven(acc, unused);
}

// Four output pixels of one row: their block sums are gathered into one
// vector (or two halves) before rounding, packing and one store.
template <size_t kGroups, class D16>
HWY_INLINE void FourPixels(D16 d16, const std::int16_t* row, const std::uint32_t* start, const std::int16_t* w,
                           size_t weights_per_out, size_t groups, std::int16_t* o) {
  const hn::Repartition<std::int32_t, D16> d32;
  const auto a = Taps<kGroups>(d16, d32, row + std::size_t{start[0]} * 4, w, groups);
  const auto b = Taps<kGroups>(d16, d32, row + std::size_t{start[1]} * 4, w + weights_per_out, groups);
  const auto c = Taps<kGroups>(d16, d32, row + std::size_t{start[2]} * 4, w + 2 * weights_per_out, groups);
  const auto e = Taps<kGroups>(d16, d32, row + std::size_t{start[3]} * 4, w + 3 * weights_per_out, groups);
  const auto round = hn::Set(d32, 1 << (kWeightBits - 1));
#if HWY_TARGET <= HWY_AVX3
  // 4 blocks each: fold to [a02 a13 b02 b13], then pick even and odd blocks.
  const auto ab = hn::Add(hn::ConcatLowerLower(d32, b, a), hn::ConcatUpperUpper(d32, b, a));
  const auto ce = hn::Add(hn::ConcatLowerLower(d32, e, c), hn::ConcatUpperUpper(d32, e, c));
  const hn::VFromD<decltype(d32)> even{_mm512_shuffle_i32x4(ab.raw, ce.raw, _MM_SHUFFLE(2, 0, 2, 0))};
  const hn::VFromD<decltype(d32)> odd{_mm512_shuffle_i32x4(ab.raw, ce.raw, _MM_SHUFFLE(3, 1, 3, 1))};
  const auto sum = hn::ShiftRight<kWeightBits>(hn::Add(hn::Add(even, odd), round));
  const hn::Rebind<std::int16_t, decltype(d32)> dh16;
  hn::StoreU(hn::DemoteTo(dh16, sum), dh16, o);
#elif HWY_TARGET == HWY_AVX2
  // 2 blocks each: [a | c] and [b | e]; the per-block pack gives a b c e.
  const auto ac = hn::ShiftRight<kWeightBits>(
      hn::Add(hn::Add(hn::ConcatLowerLower(d32, c, a), hn::ConcatUpperUpper(d32, c, a)), round));
  const auto be = hn::ShiftRight<kWeightBits>(
      hn::Add(hn::Add(hn::ConcatLowerLower(d32, e, b), hn::ConcatUpperUpper(d32, e, b)), round));
  hn::StoreU(hn::ReorderDemote2To(d16, ac, be), d16, o);
#else
  hn::StoreU(hn::ReorderDemote2To(d16, hn::ShiftRight<kWeightBits>(hn::Add(a, round)),
                                  hn::ShiftRight<kWeightBits>(hn::Add(b, round))),
             d16, o);
  hn::StoreU(hn::ReorderDemote2To(d16, hn::ShiftRight<kWeightBits>(hn::Add(c, round)),
                                  hn::ShiftRight<kWeightBits>(hn::Add(e, round))),
             d16, o + 8);
#endif
}

// Output pixels four at a time, each four through every row of the batch
// while its weights are still in the first-level cache.
template <size_t kGroups>
void HorizontalGroups(const std::int16_t* const* rows, std::int16_t* const* out, std::uint32_t count,
                      const HorizontalTable& table, std::uint32_t out_width) {
  const hn::ScalableTag<std::int16_t> d16;
  const hn::Repartition<std::int32_t, decltype(d16)> d32;
  const size_t n = hn::Lanes(d16);
  const size_t groups = table.taps * 4 / n;
  const size_t weights_per_out = std::size_t{table.taps} * 4;
  const std::int16_t* w = table.pairs.data();
  const std::uint32_t* start = table.start.data();
  std::uint32_t x = 0;
  for (; x + 4 <= out_width; x += 4, w += 4 * weights_per_out) {
    for (std::uint32_t r = 0; r < count; ++r) {
      FourPixels<kGroups>(d16, rows[r], start + x, w, weights_per_out, groups, out[r] + std::size_t{x} * 4);
    }
  }
  const hn::Full128<std::int32_t> d4;
  const hn::Rebind<std::int16_t, decltype(d4)> d4s;
  for (; x < out_width; ++x, w += weights_per_out) {
    for (std::uint32_t r = 0; r < count; ++r) {
      const auto sum = SumBlocks(d32, Taps<kGroups>(d16, d32, rows[r] + std::size_t{start[x]} * 4, w, groups));
      const auto px = hn::ShiftRight<kWeightBits>(hn::Add(sum, hn::Set(d4, 1 << (kWeightBits - 1))));
      hn::StoreU(hn::DemoteTo(d4s, px), d4s, out[r] + std::size_t{x} * 4);
    }
  }
}

void Horizontal(const std::int16_t* const* rows, std::int16_t* const* out, std::uint32_t count,
                const HorizontalTable& table, std::uint32_t out_width) {
  switch (table.taps * 4 / hn::Lanes(hn::ScalableTag<std::int16_t>())) {
    case 1: return HorizontalGroups<1>(rows, out, count, table, out_width);
    case 2: return HorizontalGroups<2>(rows, out, count, table, out_width);
    case 3: return HorizontalGroups<3>(rows, out, count, table, out_width);
    case 4: return HorizontalGroups<4>(rows, out, count, table, out_width);
    case 5: return HorizontalGroups<5>(rows, out, count, table, out_width);
    case 6: return HorizontalGroups<6>(rows, out, count, table, out_width);
    case 7: return HorizontalGroups<7>(rows, out, count, table, out_width);
    case 8: return HorizontalGroups<8>(rows, out, count, table, out_width);
    default: return HorizontalGroups<0>(rows, out, count, table, out_width);
  }
}

// Float to int32, rounding to nearest even; v is finite and in [0, 255].
template <class DF>
HWY_INLINE hn::VFromD<hn::RebindToSigned<DF>> RoundToInt(DF df, hn::VFromD<DF> v) {
  const hn::RebindToSigned<DF> di;
  (void)df;
#if HWY_TARGET <= HWY_AVX3
  return hn::VFromD<decltype(di)>{_mm512_cvtps_epi32(v.raw)};
#elif HWY_TARGET == HWY_AVX2
  return hn::VFromD<decltype(di)>{_mm256_cvtps_epi32(v.raw)};
#else
  return hn::VFromD<decltype(di)>{_mm_cvtps_epi32(v.raw)};
#endif
}

// Straight-alpha RGBA from vertical sums whose 128-bit blocks each hold
// one pixel; the same steps as the scalar kernel.
template <class D>
HWY_INLINE hn::VFromD<D> Unpremultiply(D d, hn::VFromD<D> acc) {
  const hn::Rebind<float, D> df;
  const auto alpha = hn::ConvertTo(df, hn::Broadcast<3>(acc));
  const auto colour = hn::Mul(hn::ConvertTo(df, acc), hn::Div(hn::Set(df, 255.0f), alpha));
  const auto is_alpha = hn::RebindMask(df, hn::Eq(hn::And(hn::Iota(d, 0), hn::Set(d, 3)), hn::Set(d, 3)));
  auto v = hn::IfThenElse(is_alpha, hn::Mul(alpha, hn::Set(df, kSumScale)), colour);
  v = hn::Min(hn::Max(v, hn::Zero(df)), hn::Set(df, 255.0f));  // NaN (alpha 0) becomes 0
  const auto px = RoundToInt(df, v);
  return hn::IfThenZeroElse(hn::Eq(hn::Broadcast<3>(px), hn::Zero(d)), px);
}

template <size_t kPairs>
void VerticalPairs(const std::int16_t* const* rows, const std::int32_t* pairs, std::uint32_t count, std::uint32_t width,
                   std::uint8_t* dst) {
  const hn::ScalableTag<std::int16_t> d16;
  const hn::Repartition<std::int32_t, decltype(d16)> d32;
  const hn::Rebind<std::uint8_t, decltype(d16)> d8;
  const size_t n = hn::Lanes(d16);
  const size_t samples = std::size_t{width} * 4;
  const size_t npairs = kPairs != 0 ? kPairs : count / 2;
  for (size_t x = 0; x < samples; x += n) {
    auto lo = hn::Zero(d32);
    auto hi = hn::Zero(d32);
    auto unused = hn::Zero(d32);
#pragma GCC unroll 16
    for (size_t k = 0; k < npairs; ++k) {
      const auto a = hn::LoadU(d16, rows[2 * k] + x);
      const auto b = hn::LoadU(d16, rows[2 * k + 1] + x);
      const auto w = hn::BitCast(d16, hn::Set(d32, pairs[k]));
      lo = hn::ReorderWidenMulAccumulate(d32, hn::InterleaveLower(d16, a, b), w, lo, unused);
      hi = hn::ReorderWidenMulAccumulate(d32, hn::InterleaveUpper(d16, a, b), w, hi, unused);
    }
    // The interleave put pixel 2i of each block pair in `lo` and 2i+1 in
    // `hi`; the 32 -> 16 bit pack per block puts them back in order.
    const auto px16 = hn::ReorderDemote2To(d16, Unpremultiply(d32, lo), Unpremultiply(d32, hi));
    const auto px8 = hn::DemoteTo(d8, px16);
    if (x + n <= samples) {
      hn::StoreU(px8, d8, dst + x);
    } else {
      alignas(64) std::uint8_t tail[64];
      hn::Store(px8, d8, tail);
      std::memcpy(dst + x, tail, samples - x);
    }
  }
}

void Vertical(const std::int16_t* const* rows, const std::int32_t* pairs, std::uint32_t count, std::uint32_t width,
              std::uint8_t* dst) {
  switch (count / 2) {
    case 1: return VerticalPairs<1>(rows, pairs, count, width, dst);
    case 2: return VerticalPairs<2>(rows, pairs, count, width, dst);
    case 3: return VerticalPairs<3>(rows, pairs, count, width, dst);
    case 4: return VerticalPairs<4>(rows, pairs, count, width, dst);
    case 5: return VerticalPairs<5>(rows, pairs, count, width, dst);
    case 6: return VerticalPairs<6>(rows, pairs, count, width, dst);
    case 7: return VerticalPairs<7>(rows, pairs, count, width, dst);
    case 8: return VerticalPairs<8>(rows, pairs, count, width, dst);
    case 9: return VerticalPairs<9>(rows, pairs, count, width, dst);
    case 10: return VerticalPairs<10>(rows, pairs, count, width, dst);
    case 11: return VerticalPairs<11>(rows, pairs, count, width, dst);
    case 12: return VerticalPairs<12>(rows, pairs, count, width, dst);
    default: return VerticalPairs<0>(rows, pairs, count, width, dst);
  }
}

const Kernels* GetKernels() {
  static const Kernels kernels{hwy::TargetName(HWY_TARGET),
                               static_cast<std::uint32_t>(hn::Lanes(hn::ScalableTag<std::int16_t>()) / 4),
                               hn::Lanes(hn::ScalableTag<std::int16_t>()),
                               Premultiply,
                               PremultiplyRgb,
                               Horizontal,
                               Vertical};
  return &kernels;
}

#else

const Kernels* GetKernels() { return &scalar_kernels(); }

#endif

}  // namespace vantorel::resize_detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vantorel::resize_detail {

HWY_EXPORT(GetKernels);

const Kernels& simd_kernels() { return *HWY_DYNAMIC_DISPATCH(GetKernels)(); }

std::vector<std::pair<std::string, std::int64_t>> simd_targets() {
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    if (target <= HWY_SSE4) out.emplace_back(hwy::TargetName(target), target);
  }
  return out;
}

void force_simd_target(std::int64_t target) { hwy::SetSupportedTargetsForTest(target); }

}  // namespace vantorel::resize_detail
#endif
