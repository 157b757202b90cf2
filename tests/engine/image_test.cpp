#include "engine/image.hpp"

#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace vantorel {
namespace {

TEST(Image, CreateGivesPackedRowsOfTheType) {
  struct Case { PixelType type; std::size_t bpp; };
  for (auto [type, bpp] : {Case{PixelType::Gray8, 1}, Case{PixelType::GrayA16, 4}, Case{PixelType::Rgb8, 3},
                           Case{PixelType::Rgba16, 8}, Case{PixelType::RgbaF32, 16}}) {
    auto img = Image::create(7, 5, type);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->stride(), 7 * bpp);
    EXPECT_EQ(img->pixels.size(), 7 * 5 * bpp);
  }
}

TEST(Image, CreateRefusesSizesThatOverflowOrCannotBeHad) {
  EXPECT_FALSE(Image::create(std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint32_t>::max(),
                             PixelType::RgbaF32));
}

TEST(PixelBuffer, LargeBlocksAreReusedOnTheSameThread) {
  constexpr std::size_t kSize = 8u << 20;
  const std::uint8_t* first = nullptr;
  {
    auto a = PixelBuffer::allocate(kSize);
    ASSERT_TRUE(a);
    std::memset(a->data(), 1, a->size());
    first = a->data();
  }
  auto b = PixelBuffer::allocate(kSize / 2);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->data(), first);
  EXPECT_EQ(b->size(), kSize / 2);
}

TEST(PixelBuffer, MoveLeavesTheSourceEmpty) {
  auto a = PixelBuffer::allocate(64);
  ASSERT_TRUE(a);
  PixelBuffer b = std::move(*a);
  EXPECT_TRUE(a->empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(b.size(), 64u);
}

}  // namespace
}  // namespace vantorel
