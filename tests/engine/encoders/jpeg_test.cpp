#include "engine/encoders/jpeg.hpp"

#include <turbojpeg.h>

#include <utility>

#include "engine/convert.hpp"
#include "engine/encode_test_support.hpp"
#include "messages.hpp"

namespace vantorel::encoders {
namespace {

using namespace vantorel::testutil;

std::vector<std::uint8_t> bytes_of(const std::expected<JpegBytes, std::string>& jpeg) {
  if (!jpeg) {
    ADD_FAILURE() << jpeg.error();
    return {};
  }
  return {jpeg->bytes().begin(), jpeg->bytes().end()};
}

RgbaRows rows_of(const Image& rgba) {
  return {rgba.width, rgba.height, [&rgba](std::uint32_t y) { return rgba.pixels.data() + rgba.stride() * y; }};
}

// The bytes TurboJPEG's tjCompress2 gives for the same pixels (no flags),
// from an image and from rows: the row-by-row compressor must not change a
// single one, with either sampling, at the qualities either side of the DCT
// switch at 96 and at sizes that end MCUs part-way.
TEST(JpegEncoder, GivesTurboJpegsBytes) {
  tjhandle tj = tjInitCompress();
  ASSERT_NE(tj, nullptr);
  for (auto [sampling, tj_sampling] :
       {std::pair{JpegSubsampling::Chroma444, TJSAMP_444}, std::pair{JpegSubsampling::Chroma420, TJSAMP_420}}) {
    for (PixelType type : {PixelType::Rgb8, PixelType::Rgba8}) {
      for (auto [w, h] : {std::pair{64u, 48u}, std::pair{37u, 23u}, std::pair{1u, 1u}, std::pair{9u, 130u}}) {
        const Image image = make_image(w, h, type, 5);
        for (int q : {1, 50, 80, 95, 96, 100}) {
          SCOPED_TRACE(testing::Message()
                       << tj_sampling << " " << static_cast<int>(type) << " " << w << "x" << h << " q" << q);
          unsigned char* want = nullptr;
          unsigned long want_size = 0;
          ASSERT_EQ(tjCompress2(tj, image.pixels.data(), static_cast<int>(w), static_cast<int>(image.stride()),
                                static_cast<int>(h), type == PixelType::Rgb8 ? TJPF_RGB : TJPF_RGBX, &want, &want_size,
                                tj_sampling, q, 0),
                    0);
          const std::vector<std::uint8_t> expected(want, want + want_size);
          tjFree(want);
          const JpegOptions options{q, sampling};
          ASSERT_EQ(bytes_of(encode_jpeg(image, options)), expected);
          if (type == PixelType::Rgba8) {
            ASSERT_EQ(bytes_of(encode_jpeg(rows_of(image), options)), expected);
          }
        }
      }
    }
  }
  tjDestroy(tj);
}

// Every other type is converted a row at a time; the file is the one its
// whole RGB copy gives. RGBA's alpha is dropped, not blended.
TEST(JpegEncoder, EveryTypeGivesTheFileOfItsRgbCopy) {
  for (PixelType type : {PixelType::Rgba8, PixelType::Gray8, PixelType::GrayA8, PixelType::Gray16, PixelType::GrayA16,
                         PixelType::Rgb16, PixelType::Rgba16, PixelType::RgbF32, PixelType::RgbaF32}) {
    SCOPED_TRACE(static_cast<int>(type));
    Image image = make_image(50, 30, type, 4);
    if (type == PixelType::Rgba8) {
      for (std::size_t i = 3; i < image.pixels.size(); i += 8) image.pixels.data()[i] = 0;  // transparent pixels
    }
    auto rgb = to_rgb8(image);
    ASSERT_TRUE(rgb);
    EXPECT_EQ(bytes_of(encode_jpeg(image, {80, JpegSubsampling::Chroma444})),
              bytes_of(encode_jpeg(*rgb, {80, JpegSubsampling::Chroma444})));
  }
}

TEST(JpegEncoder, RefusesWhatLibjpegCannotTakeWithTheCause) {
  const Image image = make_image(16, 16, PixelType::Rgba8);
  for (int q : {0, 101, 255, -1}) {
    SCOPED_TRACE(q);
    const std::string want = msg::fill(msg::kJpegQualityRange, q);
    auto from_image = encode_jpeg(image, {q, JpegSubsampling::Chroma444});
    ASSERT_FALSE(from_image);
    EXPECT_EQ(from_image.error(), want);
    auto from_rows = encode_jpeg(rows_of(image), {q, JpegSubsampling::Chroma420});
    ASSERT_FALSE(from_rows);
    EXPECT_EQ(from_rows.error(), want);
  }

  // Sides above 65500 (up to any 32-bit side) fail in the library before a
  // row is asked for.
  for (auto [w, h] :
       {std::pair{65501u, 1u}, std::pair{1u, 65501u}, std::pair{0x20000000u, 1u}, std::pair{1u, 0xffffffffu}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    bool asked = false;
    const RgbaRows rows{w, h, [&](std::uint32_t) -> const std::uint8_t* {
                          asked = true;
                          return nullptr;
                        }};
    auto r = encode_jpeg(rows, {90, JpegSubsampling::Chroma420});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Maximum supported image dimension is 65500 pixels");
    EXPECT_FALSE(asked);
  }
}

}  // namespace
}  // namespace vantorel::encoders
