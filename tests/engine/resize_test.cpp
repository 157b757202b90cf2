/*
 * Tests the fixed-point RGBA8 resizer, `resize_rgba8`, from several sides. Every SIMD kernel set
 * must match the scalar kernels byte for byte, and RGB and other decoded pixel types must match
 * resizing their `to_rgba8` copy. The output must also stay within one level of a double-precision
 * premultiplied model built here. Helpers build packed test images, and `resized` runs the resizer
 * into a packed target. The `ResizeTargets` fixture resets the forced SIMD target after each test.
 * The remaining tests cover flat colour, transparent bleed, row strides, refused views and extreme
 * ratios.
 */
#include "engine/resize.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/convert.hpp"
#include "engine/resize_kernels.hpp"

namespace vantorel {
namespace {

// A packed image of 4 bytes per pixel whose row stride is exactly `width * 4`; `view()` hands that
// stride to the resizer.
struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> px;  // packed rows
  // `std::size_t{y}` widens before the multiply, so `y * width` cannot wrap in 32 bits on large
  // images.
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return px.data() + (std::size_t{y} * width + x) * 4; }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return px.data() + (std::size_t{y} * width + x) * 4;
  }
  RgbaView view() const { return {px.data(), width, height, std::size_t{width} * 4}; }
};

// Zero-filled, so every pixel starts as 0, 0, 0, 0: transparent black, which is also what the
// resizer writes for alpha 0.
Rgba blank(std::uint32_t w, std::uint32_t h) { return {w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 0)}; }

enum class Alpha { Opaque, Mixed };

// Smooth gradients, a few hard edges and some noise, like a photo; with
// Alpha::Mixed the alpha varies too, with fully transparent patches.
Rgba photo(std::uint32_t w, std::uint32_t h, Alpha alpha, unsigned seed = 1) {
  // A fixed seed makes the image, and therefore every expected result, the same on each run.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-12, 12);
  Rgba img = blank(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const double fx = static_cast<double>(x) / std::max(w, 1u);
      const double fy = static_cast<double>(y) / std::max(h, 1u);
      // The image is cut into 7-by-5 blocks, and every fourth diagonal band of blocks switches
      // blue between 250 and 20, giving hard edges for the filters to ring on.
      const bool edge = ((x / 7) + (y / 5)) % 4 == 0;
      const int base[3] = {static_cast<int>(255 * fx), static_cast<int>(128 + 120 * std::sin(9 * fy + 4 * fx)),
                           edge ? 250 : 20};
      auto* p = img.at(x, y);
      // Noise of plus or minus 12 is clamped, so values near 0 or 255 saturate rather than wrap.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::clamp(base[c] + noise(rng), 0, 255));
      int a = 255;
      if (alpha == Alpha::Mixed) {
        // 128 plus or minus 160 overshoots the byte range, so some areas clamp to fully opaque or
        // fully transparent.
        a = std::clamp(static_cast<int>(128 + 160 * std::cos(7 * fx - 5 * fy)) + noise(rng), 0, 255);
        // Cuts a grid of fully transparent patches whatever the cosine gave.
        if ((x / 3 + y / 4) % 5 == 0) a = 0;
      }
      p[3] = static_cast<std::uint8_t>(a);
    }
  }
  return img;
}

// Bytes straight from the generator, including alpha, so colour and alpha are uncorrelated.
Rgba random_pixels(std::uint32_t w, std::uint32_t h, unsigned seed) {
  std::mt19937 rng(seed);
  Rgba img = blank(w, h);
  for (auto& b : img.px) b = static_cast<std::uint8_t>(rng());
  // A stride of 16 bytes is four pixels: offset 3 is the alpha of pixels 0, 4, 8 and so on (made
  // transparent), and offset 7 is the alpha of pixels 1, 5, 9 and so on (made opaque).
  for (std::size_t i = 3; i < img.px.size(); i += 16) img.px[i] = 0;  // some fully transparent pixels
  for (std::size_t i = 7; i < img.px.size(); i += 16) img.px[i] = 255;
  return img;
}

// `EXPECT_TRUE` rather than an assert lets the caller continue with the blank output on failure.
// `r.error()` is read only when `r` holds no value.
Rgba resized(const Rgba& src, std::uint32_t w, std::uint32_t h, ResizeFilter f, ResizeKernels k) {
  Rgba out = blank(w, h);
  auto r = resize_rgba8(src.view(), {out.px.data(), w, h, std::size_t{w} * 4}, f, k);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().cause);
  return out;
}

// ---- The double-precision model the fixed-point resizer approximates ----

double lanczos3(double x) {
  x = std::fabs(x);
  if (x >= 3) return 0;
  if (x == 0) return 1;
  const double px = std::numbers::pi * x;
  return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// weights[o][s]: how much source position s counts in output position o.
std::vector<std::vector<double>> model_weights(std::uint32_t in, std::uint32_t out, ResizeFilter f) {
  std::vector<std::vector<double>> m(out, std::vector<double>(in, 0.0));
  const double scale = static_cast<double>(in) / out;
  for (std::uint32_t o = 0; o < out; ++o) {
    // Maps the centre of output pixel o into source coordinates. For 8 → 1, scale is 8 and the
    // centre is 3.5.
    const double centre = (o + 0.5) * scale - 0.5;
    if (f == ResizeFilter::Bilinear) {
      // Bilinear splits weight between floor(centre) and the next pixel. For a centre of 3.5 that
      // is 0.5 each on pixels 3 and 4.
      const double left = std::floor(centre);
      const double t = centre - left;
      // When enlarging, centres near the border go negative: 40 → 97 gives -0.294 at o = 0, so
      // 0.294 on "-1" and 0.706 on 0 both land on pixel 0.
      const auto clamp = [&](double s) { return static_cast<std::size_t>(std::clamp(s, 0.0, in - 1.0)); };
      m[o][clamp(left)] += 1 - t;
      m[o][clamp(left + 1)] += t;
      continue;
    }
    // When shrinking, the kernel is widened by the scale so each output covers 3·scale source
    // pixels on each side. When enlarging it keeps its natural width of 3.
    const double stretch = std::max(scale, 1.0);
    double sum = 0;
    // Each integer source position within reach of the kernel is a tap. Positions past the edges
    // are clamped, so an edge pixel can collect several taps.
    for (double s = std::ceil(centre - 3 * stretch); s <= centre + 3 * stretch; s += 1) {
      const double w = lanczos3((s - centre) / stretch);
      m[o][static_cast<std::size_t>(std::clamp(s, 0.0, in - 1.0))] += w;
      sum += w;
    }
    // Normalising makes each row sum to 1, so a flat image stays flat despite the negative lobes.
    for (auto& w : m[o]) w /= sum;
  }
  return m;
}

// Colours are premultiplied by alpha/255, filtered horizontally into `tmp` (w by source height),
// then vertically. Finally they are divided back by the unrounded filtered alpha.
Rgba model_resize(const Rgba& src, std::uint32_t w, std::uint32_t h, ResizeFilter f) {
  const auto mx = model_weights(src.width, w, f);
  const auto my = model_weights(src.height, h, f);
  std::vector<double> pre(src.px.size());
  for (std::size_t i = 0; i < src.px.size(); i += 4) {
    const double a = src.px[i + 3];
    for (int c = 0; c < 3; ++c) pre[i + c] = src.px[i + c] * a / 255.0;
    pre[i + 3] = a;
  }
  std::vector<double> tmp(std::size_t{w} * src.height * 4, 0.0);
  for (std::uint32_t y = 0; y < src.height; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::uint32_t s = 0; s < src.width; ++s)
        if (mx[x][s] != 0)
          for (int c = 0; c < 4; ++c)
            tmp[(std::size_t{y} * w + x) * 4 + c] += mx[x][s] * pre[(std::size_t{y} * src.width + s) * 4 + c];
  Rgba out = blank(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      double v[4] = {0, 0, 0, 0};
      for (std::uint32_t s = 0; s < src.height; ++s)
        if (my[y][s] != 0)
          for (int c = 0; c < 4; ++c) v[c] += my[y][s] * tmp[(std::size_t{s} * w + x) * 4 + c];
      auto* p = out.at(x, y);
      // Alpha is rounded first; if it rounds to 0 the pixel stays 0, 0, 0, 0, however much colour
      // was left.
      const double a = std::clamp(std::round(v[3]), 0.0, 255.0);
      if (a == 0) continue;  // transparent: 0, 0, 0, 0
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<std::uint8_t>(std::clamp(std::round(v[c] * 255 / v[3]), 0.0, 255.0));
      p[3] = static_cast<std::uint8_t>(a);
    }
  }
  return out;
}

// The largest difference of any channel; colours of pixels with alpha below
// `min_alpha` (in either image) are not compared: they barely show, and
// dividing by a tiny alpha magnifies the rounding of the premultiplied value.
int max_difference(const Rgba& a, const Rgba& b, int min_alpha = 0) {
  int worst = 0;
  for (std::size_t i = 0; i < a.px.size(); i += 4) {
    // Alpha is always compared; only the colour channels are excused below `min_alpha`.
    worst = std::max(worst, std::abs(a.px[i + 3] - b.px[i + 3]));
    if (std::min(a.px[i + 3], b.px[i + 3]) < min_alpha) continue;
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(a.px[i + c] - b.px[i + c]));
  }
  return worst;
}

struct Size {
  // Source width and height, then destination width and height.
  std::uint32_t sw, sh, dw, dh;
};

std::string name(const Size& s, ResizeFilter f) {
  return std::to_string(s.sw) + "x" + std::to_string(s.sh) + " -> " + std::to_string(s.dw) + "x" +
         std::to_string(s.dh) + (f == ResizeFilter::Lanczos3 ? " lanczos3" : " bilinear");
}

// Shrinking, enlarging, mixed, odd and one-pixel sides, identity.
const std::vector<Size> kSizes = {
    {64, 48, 20, 15}, {97, 61, 31, 19}, {40, 30, 97, 71}, {33, 17, 66, 51}, {50, 40, 17, 90},
    {1, 1, 1, 1},     {1, 1, 7, 5},     {9, 7, 1, 1},     {1, 37, 1, 11},   {37, 1, 11, 1},
    {23, 1, 5, 9},    {1, 23, 9, 5},    {45, 33, 45, 33}, {300, 7, 13, 7},  {6, 5, 200, 3},
};
constexpr ResizeFilter kFilters[] = {ResizeFilter::Lanczos3, ResizeFilter::Bilinear};

// `TearDown` forces target 0 again after each test, so a target forced inside one test does not
// carry into later tests.
class ResizeTargets : public ::testing::Test {
 protected:
  void TearDown() override { resize_detail::force_simd_target(0); }
};

// The scalar result is computed once per size and filter, then each SIMD target is forced in turn
// and `Auto` must reproduce it exactly. Both random and smooth sources are used.
TEST_F(ResizeTargets, EverySimdTargetGivesTheScalarPixels) {
  const auto targets = resize_detail::simd_targets();
  // Fails rather than passing with nothing compared on a processor with no SIMD target.
  ASSERT_FALSE(targets.empty()) << "no SIMD target for this processor";
  unsigned seed = 1;
  for (const auto& s : kSizes) {
    const Rgba src = random_pixels(s.sw, s.sh, seed++);
    const Rgba smooth = photo(s.sw, s.sh, Alpha::Mixed, seed);
    for (const auto f : kFilters) {
      const Rgba want = resized(src, s.dw, s.dh, f, ResizeKernels::Scalar);
      const Rgba want_smooth = resized(smooth, s.dw, s.dh, f, ResizeKernels::Scalar);
      for (const auto& [target_name, target] : targets) {
        resize_detail::force_simd_target(target);
        // Confirms the forced target is the one `Auto` will use, so a failed force cannot compare
        // the scalar kernels with themselves.
        ASSERT_STREQ(resize_detail::simd_kernels().name, target_name.c_str());
        EXPECT_EQ(resized(src, s.dw, s.dh, f, ResizeKernels::Auto).px, want.px) << target_name << " " << name(s, f);
        EXPECT_EQ(resized(smooth, s.dw, s.dh, f, ResizeKernels::Auto).px, want_smooth.px)
            << target_name << " " << name(s, f);
      }
    }
  }
}

// An RGB source reads as RGBA with alpha 255: the same pixels as its RGBA
// copy, from every kernel set, at widths that end each loop's tail.
TEST_F(ResizeTargets, RgbSourceGivesThePixelsOfItsOpaqueRgbaCopy) {
  std::vector<Size> sizes = kSizes;
  // Widths 1 to 12, each enlarged by 2, so every remainder of a vector-width loop ends its tail at
  // least once.
  for (std::uint32_t w = 1; w <= 12; ++w) sizes.push_back({w, 3, w + 2, 2});
  // Target 0 stands for the scalar run; the SIMD targets follow.
  std::vector<std::int64_t> targets{0};
  for (const auto& t : resize_detail::simd_targets()) targets.push_back(t.second);
  unsigned seed = 11;
  for (const auto& s : sizes) {
    Rgba rgba = random_pixels(s.sw, s.sh, seed++);
    std::vector<std::uint8_t> rgb;
    for (std::size_t i = 0; i < rgba.px.size(); i += 4) {
      // Alpha is forced to 255 before copying the colour bytes, so the RGBA reference matches an
      // RGB source read as opaque.
      rgba.px[i + 3] = 255;
      rgb.insert(rgb.end(), rgba.px.data() + i, rgba.px.data() + i + 3);
    }
    const RgbaView rgb_view{rgb.data(), s.sw, s.sh, std::size_t{s.sw} * 3, PixelType::Rgb8};
    for (const auto f : kFilters) {
      const Rgba want = resized(rgba, s.dw, s.dh, f, ResizeKernels::Scalar);
      for (const auto k : {ResizeKernels::Scalar, ResizeKernels::Auto}) {
        for (const auto target : targets) {
          // Scalar kernels ignore the forced target, so the scalar set runs only once, with target
          // 0.
          if (k == ResizeKernels::Scalar && target != 0) continue;
          resize_detail::force_simd_target(target);
          Rgba got = blank(s.dw, s.dh);
          ASSERT_TRUE(resize_rgba8(rgb_view, {got.px.data(), s.dw, s.dh, std::size_t{s.dw} * 4}, f, k));
          EXPECT_EQ(got.px, want.px) << name(s, f) << " target " << target;
        }
      }
    }
  }
}

// Every other decoded type is read a row at a time as to_rgba8 converts it:
// the same pixels as resizing a whole RGBA copy, from every kernel set, also
// with padded rows. Random bytes include NaN, infinite and huge floats.
TEST_F(ResizeTargets, EveryPixelTypeGivesThePixelsOfItsRgbaCopy) {
  const PixelType types[] = {PixelType::Gray8, PixelType::GrayA8, PixelType::Gray16, PixelType::GrayA16,
                             PixelType::Rgb16, PixelType::Rgba16, PixelType::RgbF32, PixelType::RgbaF32};
  const std::vector<Size> sizes = {{97, 61, 31, 19}, {33, 17, 66, 51}, {1, 23, 9, 5}, {7, 3, 7, 3}, {300, 7, 13, 7}};
  std::vector<std::int64_t> targets{0};
  for (const auto& t : resize_detail::simd_targets()) targets.push_back(t.second);
  std::mt19937 rng(21);
  for (const PixelType type : types) {
    for (const auto& s : sizes) {
      // Each source row gets 8 extra bytes of random padding that the resizer must skip. The
      // packed copy below drops them before `to_rgba8` makes the reference.
      const std::size_t row = std::size_t{s.sw} * bytes_per_pixel(type);
      const std::size_t stride = row + 8;
      std::vector<std::uint8_t> typed(stride * s.sh);
      for (auto& b : typed) b = static_cast<std::uint8_t>(rng());
      auto packed = Image::create(s.sw, s.sh, type);
      ASSERT_TRUE(packed);
      for (std::uint32_t y = 0; y < s.sh; ++y)
        std::memcpy(packed->pixels.data() + y * row, typed.data() + y * stride, row);
      auto copy = to_rgba8(*packed);
      ASSERT_TRUE(copy);
      const Rgba rgba{s.sw, s.sh,
                      std::vector<std::uint8_t>(copy->pixels.data(), copy->pixels.data() + copy->pixels.size())};
      const RgbaView view{typed.data(), s.sw, s.sh, stride, type};
      for (const auto f : kFilters) {
        const Rgba want = resized(rgba, s.dw, s.dh, f, ResizeKernels::Scalar);
        for (const auto target : targets) {
          // Target 0 runs the scalar kernels; every other target runs `Auto` with that target
          // forced.
          const auto k = target == 0 ? ResizeKernels::Scalar : ResizeKernels::Auto;
          resize_detail::force_simd_target(target);
          Rgba got = blank(s.dw, s.dh);
          ASSERT_TRUE(resize_rgba8(view, {got.px.data(), s.dw, s.dh, std::size_t{s.dw} * 4}, f, k));
          EXPECT_EQ(got.px, want.px) << "type " << static_cast<int>(type) << " " << name(s, f) << " target " << target;
        }
      }
    }
  }
}

// Both kernel kinds are compared with the double model on smooth images. Colours under alpha 4 are
// excused, and every other channel may differ by at most 1.
TEST(Resize, StaysWithinOneLevelOfTheExactResult) {
  for (const auto& s : kSizes) {
    for (const auto alpha : {Alpha::Opaque, Alpha::Mixed}) {
      const Rgba src = photo(s.sw, s.sh, alpha);
      for (const auto f : kFilters) {
        const Rgba exact = model_resize(src, s.dw, s.dh, f);
        for (const auto k : {ResizeKernels::Scalar, ResizeKernels::Auto}) {
          EXPECT_LE(max_difference(resized(src, s.dw, s.dh, f, k), exact, 4), 1)
              << name(s, f) << (alpha == Alpha::Opaque ? " opaque" : " with alpha")
              << (k == ResizeKernels::Scalar ? " scalar" : " simd");
        }
      }
    }
  }
}

TEST(Resize, FlatAreasStayFlat) {
  struct Case {
    std::uint8_t r, g, b, a;
  };
  // Cases cover opaque, half, very faint (alpha 3) and fully transparent colour. Alpha 3 is only
  // checked for alpha and uniformity, since its colour cannot survive premultiplying exactly.
  for (const auto c : {Case{200, 100, 50, 255}, Case{200, 100, 50, 128}, Case{0, 255, 7, 3}, Case{9, 9, 9, 0}}) {
    Rgba src = blank(31, 23);
    for (std::size_t i = 0; i < src.px.size(); i += 4) {
      src.px[i] = c.r, src.px[i + 1] = c.g, src.px[i + 2] = c.b, src.px[i + 3] = c.a;
    }
    // Shrink, enlarge, identity and collapse to one pixel, all from the same 31-by-23 source.
    for (const auto& s : std::vector<Size>{{31, 23, 10, 7}, {31, 23, 80, 61}, {31, 23, 31, 23}, {31, 23, 1, 1}}) {
      for (const auto f : kFilters) {
        for (const auto k : {ResizeKernels::Scalar, ResizeKernels::Auto}) {
          const Rgba out = resized(src, s.dw, s.dh, f, k);
          const std::uint8_t* first = out.at(0, 0);
          EXPECT_EQ(first[3], c.a) << name(s, f);
          if (c.a == 0) {
            EXPECT_EQ(first[0] + first[1] + first[2], 0) << "transparent pixels are 0, 0, 0, 0";
          } else if (c.a >= 8) {
            EXPECT_EQ(first[0], c.r) << name(s, f);
            EXPECT_EQ(first[1], c.g) << name(s, f);
            EXPECT_EQ(first[2], c.b) << name(s, f);
          }
          // Every output pixel must equal the first, so normalised weights leave no edge or
          // ringing artefacts on a flat input.
          for (std::size_t i = 0; i < out.px.size(); i += 4) {
            ASSERT_TRUE(std::equal(first, first + 4, out.px.data() + i)) << name(s, f) << " pixel " << i / 4;
          }
        }
      }
    }
  }
}

TEST(Resize, TransparentColourDoesNotBleed) {
  // Transparent red beside opaque blue, and a half-transparent green beside
  // a fully transparent white: colour comes only from what is visible.
  Rgba src = blank(4, 2);
  for (std::uint32_t y = 0; y < 2; ++y) {
    std::copy_n(std::array<std::uint8_t, 4>{255, 0, 0, 0}.data(), 4, src.at(0, y));
    std::copy_n(std::array<std::uint8_t, 4>{255, 0, 0, 0}.data(), 4, src.at(1, y));
    std::copy_n(std::array<std::uint8_t, 4>{0, 0, 255, 255}.data(), 4, src.at(2, y));
    std::copy_n(std::array<std::uint8_t, 4>{0, 0, 255, 255}.data(), 4, src.at(3, y));
  }
  Rgba half = blank(2, 1);
  std::copy_n(std::array<std::uint8_t, 4>{0, 200, 0, 128}.data(), 4, half.at(0, 0));
  std::copy_n(std::array<std::uint8_t, 4>{255, 255, 255, 0}.data(), 4, half.at(1, 0));
  for (const auto f : kFilters) {
    for (const auto k : {ResizeKernels::Scalar, ResizeKernels::Auto}) {
      // Sizes that enlarge, shrink, collapse to one pixel and keep the size, so output pixels mix
      // the transparent and opaque halves in varied proportions.
      for (const auto& [w, h] : {std::pair{17u, 3u}, std::pair{3u, 1u}, std::pair{1u, 1u}, std::pair{2u, 2u}}) {
        const Rgba out = resized(src, w, h, f, k);
        for (std::size_t i = 0; i < out.px.size(); i += 4) {
          // Red sits only under alpha 0; premultiplying zeroes it, so no output pixel may show any
          // red.
          EXPECT_EQ(out.px[i], 0) << "red bled into pixel " << i / 4 << " of " << w << "x" << h;
          EXPECT_EQ(out.px[i + 1], 0);
          // Visible pixels are pure blue, and pixels whose alpha rounds to 0 must be written as 0,
          // 0, 0, 0.
          if (out.px[i + 3] > 0) {
            EXPECT_EQ(out.px[i + 2], 255);
          } else {
            EXPECT_EQ(out.px[i + 2], 0) << "a transparent pixel is 0, 0, 0, 0";
          }
        }
        const Rgba g = resized(half, w, h, f, k);
        for (std::size_t i = 0; i < g.px.size(); i += 4) {
          if (g.px[i + 3] == 0) continue;
          EXPECT_EQ(g.px[i], 0) << "white bled into pixel " << i / 4;
          EXPECT_EQ(g.px[i + 2], 0);
          // The transparent white adds nothing once premultiplied, so visible colour stays the
          // green's 200, give or take one level of rounding.
          EXPECT_NEAR(g.px[i + 1], 200, 1);
        }
      }
    }
  }
}

TEST(Resize, SameSizeKeepsThePixels) {
  // Opaque pixels come back exactly; so do translucent ones down to an
  // alpha of 8, below which the premultiplied samples are too coarse.
  Rgba src = random_pixels(29, 13, 7);
  for (std::size_t i = 0; i < src.px.size(); i += 4) {
    // Alphas 1 to 7 are raised to 8, while alpha 0 stays and must come back as all zeros.
    if (src.px[i + 3] > 0 && src.px[i + 3] < 8) src.px[i + 3] = 8;
  }
  for (const auto f : kFilters) {
    for (const auto k : {ResizeKernels::Scalar, ResizeKernels::Auto}) {
      const Rgba out = resized(src, 29, 13, f, k);
      for (std::size_t i = 0; i < src.px.size(); i += 4) {
        if (src.px[i + 3] == 0) {
          EXPECT_EQ(out.px[i] | out.px[i + 1] | out.px[i + 2] | out.px[i + 3], 0);
        } else {
          ASSERT_TRUE(std::equal(src.px.begin() + i, src.px.begin() + i + 4, out.px.begin() + i)) << "pixel " << i / 4;
        }
      }
    }
  }
}

TEST(Resize, BilinearSamplesTwoNeighboursLanczosEverySourcePixel) {
  // 8 grey pixels to 1: the mapped position is 3.5, so bilinear averages
  // pixels 3 and 4 only; Lanczos3, widened by the scale, sees all of them.
  Rgba src = blank(8, 1);
  const std::uint8_t grey[8] = {0, 0, 0, 100, 200, 0, 0, 0};
  for (std::uint32_t x = 0; x < 8; ++x) {
    std::fill_n(src.at(x, 0), 3, grey[x]);
    src.at(x, 0)[3] = 255;
  }
  // Bilinear uses only pixels 3 and 4: (100 + 200) / 2 = 150.
  EXPECT_EQ(resized(src, 1, 1, ResizeFilter::Bilinear, ResizeKernels::Auto).px[0], 150);
  const int lanczos = resized(src, 1, 1, ResizeFilter::Lanczos3, ResizeKernels::Auto).px[0];
  // Pixels 0 and 7 lie 3.5 source pixels from the centre, which is 3.5 / 8 ≈ 0.44 of the widened
  // kernel, where Lanczos3 weights are positive. Brightening either must raise the Lanczos result
  // and leave bilinear at 150.
  for (std::uint32_t x : {0u, 7u}) {
    Rgba bright = src;
    std::fill_n(bright.at(x, 0), 3, 255);
    EXPECT_GT(resized(bright, 1, 1, ResizeFilter::Lanczos3, ResizeKernels::Auto).px[0], lanczos) << "pixel " << x;
    EXPECT_EQ(resized(bright, 1, 1, ResizeFilter::Bilinear, ResizeKernels::Auto).px[0], 150) << "pixel " << x;
  }
}

TEST(Resize, HonoursRowStrides) {
  const Rgba packed = photo(37, 21, Alpha::Mixed);
  // 13 bytes of 0xAB padding per source row must not reach the output.
  const std::size_t src_stride = 37 * 4 + 13;
  std::vector<std::uint8_t> padded(src_stride * 21, 0xAB);
  for (std::uint32_t y = 0; y < 21; ++y) std::copy_n(packed.at(0, y), 37 * 4, padded.data() + y * src_stride);
  for (const auto f : kFilters) {
    for (const auto k : {ResizeKernels::Scalar, ResizeKernels::Auto}) {
      const Rgba want = resized(packed, 15, 40, f, k);
      // 9 bytes of 0xCD padding per target row must be left as they were.
      const std::size_t dst_stride = 15 * 4 + 9;
      std::vector<std::uint8_t> out(dst_stride * 40, 0xCD);
      ASSERT_TRUE(resize_rgba8({padded.data(), 37, 21, src_stride}, {out.data(), 15, 40, dst_stride}, f, k));
      for (std::uint32_t y = 0; y < 40; ++y) {
        const auto* row = out.data() + y * dst_stride;
        EXPECT_TRUE(std::equal(row, row + std::size_t{15} * 4, want.at(0, y))) << "row " << y;
        EXPECT_TRUE(std::all_of(row + std::size_t{15} * 4, row + dst_stride, [](std::uint8_t b) { return b == 0xCD; }))
            << "row " << y << " padding was written";
      }
    }
  }
}

TEST(Resize, RefusesBadViewsAndSkipsEmptyTargets) {
  std::vector<std::uint8_t> pixels(std::size_t{16} * 16 * 4, 0);
  std::vector<std::uint8_t> out(std::size_t{16} * 16 * 4, 0x5A);
  const RgbaView good{pixels.data(), 16, 16, 64};
  const RgbaTarget target{out.data(), 8, 8, 32};
  using K = ResizeError::Kind;
  struct Case {
    const char* what;
    RgbaView src;
    RgbaTarget dst;
    K kind;
  };
  // Strides one byte short of a row: 16 pixels need 64 bytes as RGBA, 48 as RGB and 32 as 16-bit
  // grey. A bad source is reported as `Source` even when the target is empty, so the source is
  // judged first.
  const Case refused[] = {
      {"no source data", {nullptr, 16, 16, 64}, target, K::Source},
      {"zero source width", {pixels.data(), 0, 16, 64}, target, K::Source},
      {"zero source height", {pixels.data(), 16, 0, 64}, target, K::Source},
      {"short source stride", {pixels.data(), 16, 16, 63}, target, K::Source},
      {"short RGB source stride", {pixels.data(), 16, 16, 47, PixelType::Rgb8}, target, K::Source},
      {"short grey 16-bit source stride", {pixels.data(), 16, 16, 31, PixelType::Gray16}, target, K::Source},
      {"unknown pixel type", {pixels.data(), 16, 16, 64, static_cast<PixelType>(99)}, target, K::Source},
      {"source past the address space", {pixels.data(), 16, 16, SIZE_MAX / 2}, target, K::Source},
      {"bad source with empty target", {nullptr, 16, 16, 64}, {out.data(), 0, 8, 32}, K::Source},
      {"no target data", good, {nullptr, 8, 8, 32}, K::Resize},
      {"short target stride", good, {out.data(), 8, 8, 31}, K::Resize},
      {"target past the address space", good, {out.data(), 8, 8, SIZE_MAX / 4}, K::Resize},
      {"target that cannot be allocated for", good, {out.data(), 0xFFFFFFFFu, 2, 0xFFFFFFFFull * 4}, K::Resize},
  };
  for (const auto& c : refused) {
    for (const auto k : {ResizeKernels::Scalar, ResizeKernels::Auto}) {
      const auto r = resize_rgba8(c.src, c.dst, ResizeFilter::Lanczos3, k);
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().kind, c.kind) << c.what;
      EXPECT_FALSE(r.error().cause.empty()) << c.what;
    }
  }
  // Targets with a zero side succeed and write nothing.
  for (const RgbaTarget empty :
       {RgbaTarget{out.data(), 0, 8, 32}, RgbaTarget{out.data(), 8, 0, 32}, RgbaTarget{nullptr, 0, 0, 0}}) {
    EXPECT_TRUE(resize_rgba8(good, empty, ResizeFilter::Bilinear));
  }
  // Checked after the refused and empty calls alike, so none of them wrote into `out`.
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0x5A; }));
}

TEST(Resize, ExtremeRatiosFinish) {
  // Long thin images squeezed to a point and a point stretched to a strip.
  const Rgba wide = random_pixels(20000, 1, 3);
  const Rgba tall = random_pixels(1, 20000, 4);
  const Rgba dot = random_pixels(1, 1, 5);
  for (const auto f : kFilters) {
    for (const auto k : {ResizeKernels::Scalar, ResizeKernels::Auto}) {
      EXPECT_EQ(resized(wide, 1, 1, f, k).px.size(), 4u);
      EXPECT_EQ(resized(tall, 3, 2, f, k).px.size(), 24u);
      const Rgba strip = resized(dot, 5000, 2, f, k);
      // A single source pixel stretched must give the same value at every output pixel.
      for (std::size_t i = 0; i < strip.px.size(); i += 4) {
        ASSERT_TRUE(std::equal(strip.px.begin(), strip.px.begin() + 4, strip.px.begin() + i));
      }
    }
  }
}

}  // namespace
}  // namespace vantorel
