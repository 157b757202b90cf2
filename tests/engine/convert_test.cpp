/*
 * Checks to_rgba8 and to_rgb8 for every pixel type: grey is spread to three channels, a missing
 * alpha becomes 255, 16-bit samples round to the nearest 8-bit value, and floats are clamped
 * before scaling. Whole-image tests compare to_rgb8 with to_rgba8 pixel by pixel and check that
 * rows and channels keep their places.
 */
#include "engine/convert.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "engine/fixtures.hpp"

namespace vantorel {
namespace {

// One pixel of `type` from raw sample values.
template <class T>
Image pixel(PixelType type, std::vector<T> samples) {
  auto image = Image::create(1, 1, type);
  // Flags a sample list that does not match the type's channel count before the bytes are copied
  // in.
  EXPECT_EQ(samples.size(), channel_count(type));
  std::memcpy(image->pixels.data(), samples.data(), samples.size() * sizeof(T));
  return std::move(*image);
}

std::array<int, 4> rgba_of(const Image& image) {
  // Only the first pixel is returned, as ints so that the arrays compare readably.
  auto out = to_rgba8(image);
  EXPECT_TRUE(out);
  EXPECT_EQ(out->type, PixelType::Rgba8);
  const std::uint8_t* p = out->pixels.data();
  return {p[0], p[1], p[2], p[3]};
}

TEST(Convert, EveryTypeToRgba8) {
  using A = std::array<int, 4>;
  using U16 = std::uint16_t;
  EXPECT_EQ(rgba_of(pixel<std::uint8_t>(PixelType::Gray8, {77})), (A{77, 77, 77, 255}));
  EXPECT_EQ(rgba_of(pixel<std::uint8_t>(PixelType::GrayA8, {77, 9})), (A{77, 77, 77, 9}));
  EXPECT_EQ(rgba_of(pixel<std::uint8_t>(PixelType::Rgb8, {1, 2, 3})), (A{1, 2, 3, 255}));
  EXPECT_EQ(rgba_of(pixel<std::uint8_t>(PixelType::Rgba8, {1, 2, 3, 4})), (A{1, 2, 3, 4}));
  // 16 bits round to the nearest of v * 255 / 65535: 257 k + 128 rounds down,
  // 257 k + 129 up.
  EXPECT_EQ(rgba_of(pixel<U16>(PixelType::Gray16, {65535})), (A{255, 255, 255, 255}));
  // Worked: 2698 * 255 / 65535 = 10.498 rounds to 10, and 2699 gives 10.502, which rounds to 11.
  EXPECT_EQ(rgba_of(pixel<U16>(PixelType::GrayA16, {257 * 10 + 128, 257 * 10 + 129})), (A{10, 10, 10, 11}));
  EXPECT_EQ(rgba_of(pixel<U16>(PixelType::Rgb16, {0, 128, 129})), (A{0, 0, 1, 255}));
  EXPECT_EQ(rgba_of(pixel<U16>(PixelType::Rgba16, {32767, 32768, 65406, 65407})), (A{127, 128, 254, 255}));
  // Floats are clamped to 0..1 (NaN as 0), then scaled and rounded.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // -0.5 clamps to 0, 0.5 * 255 = 127.5 rounds to 128, and 7 clamps to 1, giving 255.
  EXPECT_EQ(rgba_of(pixel<float>(PixelType::RgbF32, {-0.5f, 0.5f, 7.0f})), (A{0, 128, 255, 255}));
  EXPECT_EQ(rgba_of(pixel<float>(PixelType::RgbaF32, {nan, inf, -inf, 1.0f / 255})), (A{0, 255, 0, 1}));
}

TEST(Convert, ToRgb8DropsAlphaWithoutBlending) {
  // A mix of types with and without alpha: the first three bytes of every RGBA pixel must equal
  // the RGB pixel, so alpha is simply dropped.
  for (const PixelType type : {PixelType::GrayA8, PixelType::Rgba8, PixelType::Rgba16, PixelType::RgbaF32,
                               PixelType::Gray16, PixelType::Rgb8}) {
    SCOPED_TRACE(static_cast<int>(type));
    const Image source = fixtures::pattern(11, 5, type);
    auto rgb = to_rgb8(source);
    auto rgba = to_rgba8(source);
    ASSERT_TRUE(rgb && rgba);
    EXPECT_EQ(rgb->type, PixelType::Rgb8);
    ASSERT_EQ(rgb->pixels.size(), 11u * 5 * 3);
    for (std::size_t i = 0; i < std::size_t{11} * 5; ++i) {
      EXPECT_EQ(std::memcmp(rgb->pixels.data() + i * 3, rgba->pixels.data() + i * 4, 3), 0) << "pixel " << i;
    }
  }
}

TEST(Convert, WholeImagesKeepTheirLayout) {
  // Rows and pixels land where they were: a mix-up of stride or channel
  // count shows on a pattern that differs everywhere.
  const Image source = fixtures::pattern(7, 3, PixelType::Rgb16);
  auto out = to_rgba8(source);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->width, 7u);
  EXPECT_EQ(out->height, 3u);
  for (std::uint32_t y = 0; y < 3; ++y) {
    for (std::uint32_t x = 0; x < 7; ++x) {
      for (unsigned c = 0; c < 3; ++c) {
        const double v = fixtures::sample(source, x, y, c);
        // The expected value is computed per sample with the same nearest-rounding rule; the alpha
        // channel must be 255.
        EXPECT_EQ(fixtures::sample(*out, x, y, c), std::round(v * 255 / 65535));
      }
      EXPECT_EQ(fixtures::sample(*out, x, y, 3), 255);
    }
  }
}

}  // namespace
}  // namespace vantorel
