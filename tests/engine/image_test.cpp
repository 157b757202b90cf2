/*
 * Tests Image::create and PixelBuffer. Created images have packed rows, so the stride is the width
 * times the bytes per pixel. Sizes that cannot be allocated make create fail. Blocks of at least 2
 * MiB start on a 2 MiB boundary when they are mapped, and moving a buffer leaves the source empty.
 */
#include "engine/image.hpp"

#include <cstdint>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace vantorel {
namespace {

TEST(Image, CreateGivesPackedRowsOfTheType) {
  struct Case {
    PixelType type;
    std::size_t bpp;
  };
  for (auto [type, bpp] : {Case{PixelType::Gray8, 1}, Case{PixelType::GrayA16, 4}, Case{PixelType::Rgb8, 3},
                           Case{PixelType::Rgba16, 8}, Case{PixelType::RgbaF32, 16}}) {
    auto img = Image::create(7, 5, type);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->stride(), 7 * bpp);
    EXPECT_EQ(img->pixels.size(), std::size_t{7} * 5 * bpp);
  }
}

TEST(Image, CreateRefusesSizesThatOverflowOrCannotBeHad) {
  // Here 4294967295 × 4294967295 pixels × 16 bytes is far beyond 64 bits, so create has to report
  // failure instead of handing back a buffer of a wrapped size.
  EXPECT_FALSE(Image::create(std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint32_t>::max(),
                             PixelType::RgbaF32));
}

// Under AddressSanitizer every block comes from malloc.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapped = false;
#elif defined(__has_feature)
// kMapped gates only the alignment check below; size and writability are checked in every build.
constexpr bool kMapped = !__has_feature(address_sanitizer);
#else
constexpr bool kMapped = true;
#endif

TEST(PixelBuffer, LargeBlocksStartOnAHugePageAndHoldTheirSize) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  // The sizes straddle 2 MiB. The one just under it is exempt from the alignment check; the others
  // must start on a multiple of 2 MiB.
  for (const std::size_t size : {kHuge - 1, kHuge, kHuge + 1, 5 * kHuge + 123}) {
    auto a = PixelBuffer::allocate(size);
    ASSERT_TRUE(a) << size;
    EXPECT_EQ(a->size(), size);
    std::memset(a->data(), 0xA5, size);  // every byte is ours
    EXPECT_EQ(a->data()[size - 1], 0xA5);
    if (size >= kHuge && kMapped) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a->data()) % kHuge, 0u) << size;
    }
  }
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
