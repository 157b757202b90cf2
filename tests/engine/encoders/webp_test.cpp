#include "engine/encoders/webp.hpp"

#include <array>
#include <cstring>

#include "engine/convert.hpp"
#include "engine/encode_test_support.hpp"
#include "messages.hpp"

namespace vantorel::encoders {
namespace {

using namespace vantorel::testutil;

WebpOptions lossy(int quality) { return {.lossless = false, .quality = quality}; }
WebpOptions lossless(bool exact) { return {.lossless = true, .lossless_level = 0, .exact = exact}; }

std::expected<std::vector<std::uint8_t>, std::string> webp_of(const Image& image, const WebpOptions& options) {
  return written_by([&](const ByteSink& sink) { return encode_webp(image, options, sink); });
}

RgbaRows rows_of(const Image& rgba) {
  return {rgba.width, rgba.height, [&rgba](std::uint32_t y) { return rgba.pixels.data() + rgba.stride() * y; }};
}

// Alpha 0 in the top-left corner (x < 12, y < 20), or 255 everywhere, in any
// type's own sample format.
void set_alpha(Image& image, bool opaque) {
  const unsigned channels = channel_count(image.type);
  const unsigned bytes = bytes_per_channel(image.type);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      if (!opaque && (x >= 12 || y >= 20)) continue;
      std::uint8_t* a = image.pixels.data() + (std::size_t{y} * image.width + x) * channels * bytes +
                        std::size_t{channels - 1} * bytes;
      if (bytes == 1) *a = opaque ? 255 : 0;
      if (bytes == 2) std::memset(a, opaque ? 0xff : 0, 2);
      if (bytes == 4) {
        const float v = opaque ? 1.0f : 0.0f;
        std::memcpy(a, &v, 4);
      }
    }
  }
}

// Lossy, types other than RGB8 and RGBA8 reach libwebp a strip of rows at a
// time; the file is the one their whole RGBA copy gives: over several strips
// with a short last one, odd sides, opaque, translucent and fully
// transparent areas (which libwebp flattens), and alpha that is opaque
// throughout.
TEST(WebpEncoder, LossyEveryTypeGivesTheFileOfItsRgbaCopy) {
  struct Case {
    PixelType type;
    std::uint32_t w, h;
    bool opaque_alpha;
  };
  const Case cases[] = {
      {PixelType::Gray8, 45, 37, false},   {PixelType::Gray8, 1, 1, false},    {PixelType::GrayA8, 61, 50, false},
      {PixelType::GrayA8, 33, 18, true},   {PixelType::Gray16, 40, 33, false}, {PixelType::GrayA16, 29, 47, false},
      {PixelType::Rgb16, 64, 48, false},   {PixelType::Rgba16, 39, 35, false}, {PixelType::RgbF32, 30, 17, false},
      {PixelType::RgbaF32, 31, 16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.type) << " " << c.w << "x" << c.h);
    Image image = make_image(c.w, c.h, c.type, 6);
    if (has_alpha(c.type)) set_alpha(image, c.opaque_alpha);
    auto rgba = to_rgba8(image);
    ASSERT_TRUE(rgba);
    for (int q : {10, 80}) {
      auto from_type = webp_of(image, lossy(q));
      auto from_copy = webp_of(*rgba, lossy(q));
      ASSERT_TRUE(from_type) << from_type.error();
      ASSERT_TRUE(from_copy) << from_copy.error();
      EXPECT_EQ(*from_type, *from_copy) << "q" << q;
    }
  }
}

// Lossless: every pixel as its RGBA8 conversion, from an image of any type
// and from rows (the rows fill the ARGB plane themselves: the same file as
// libwebp's import of the RGBA bytes). `exact` keeps the colour under alpha
// 0, which libwebp otherwise clears.
TEST(WebpEncoder, LosslessKeepsEveryPixelAndExactKeepsHiddenColours) {
  for (PixelType type : {PixelType::Rgba8, PixelType::Rgb8, PixelType::GrayA8, PixelType::Gray16, PixelType::Rgba16,
                         PixelType::RgbaF32}) {
    SCOPED_TRACE(static_cast<int>(type));
    Image image = make_image(43, 29, type, 7);
    if (has_alpha(type)) set_alpha(image, false);
    auto rgba = to_rgba8(image);
    ASSERT_TRUE(rgba);

    auto exact = webp_of(image, lossless(true));
    ASSERT_TRUE(exact) << exact.error();
    const WebpInfo info = webp_info(*exact);
    EXPECT_TRUE(info.lossless);
    EXPECT_EQ(decode_webp_rgba(*exact).samples, samples_of(*rgba));
    auto from_rows =
        written_by([&](const ByteSink& sink) { return encode_webp(rows_of(*rgba), lossless(true), sink); });
    ASSERT_TRUE(from_rows) << from_rows.error();
    EXPECT_EQ(*from_rows, *exact);

    if (has_alpha(type)) {
      auto cleared = webp_of(image, lossless(false));
      ASSERT_TRUE(cleared) << cleared.error();
      const auto px = decode_webp_rgba(*cleared).samples;
      ASSERT_EQ(px.size(), std::size_t{43} * 29 * 4);
      EXPECT_EQ((std::array{px[0], px[1], px[2], px[3]}), (std::array<std::uint16_t, 4>{0, 0, 0, 0}));
    }
  }
}

// One description per cause, whatever the options and the input form.
TEST(WebpEncoder, RefusesWithTheCause) {
  const std::string bad_dimension = "bad picture dimensions (each side must be 1 to 16383 pixels)";
  const Image wide = make_image(16384, 1, PixelType::Rgb8);
  const Image tall = make_image(1, 16384, PixelType::Gray8);
  const Image empty = make_image(0, 0, PixelType::Rgba8);
  const Image small = make_image(8, 8, PixelType::Rgba8);
  struct Case {
    const char* what;
    const Image& image;
    bool as_rows;
    WebpOptions options;
    std::string error;
  };
  const Case cases[] = {
      {"lossy, too wide", wide, false, lossy(80), bad_dimension},
      {"lossy, too tall, converted in strips", tall, false, lossy(80), bad_dimension},
      {"lossless, too tall", tall, false, lossless(true), bad_dimension},
      {"lossless rows, too wide", wide, true, lossless(true), bad_dimension},
      {"lossy, empty", empty, false, lossy(80), bad_dimension},
      {"lossless rows, empty", empty, true, lossless(true), bad_dimension},
      {"lossy quality above 100", small, false, lossy(101), msg::fill(msg::kWebpBadQuality, 101)},
      {"lossless level above 9", small, false, {.lossless = true, .lossless_level = 10}, "invalid configuration"},
  };
  for (const Case& c : cases) {
    std::expected<std::vector<std::uint8_t>, std::string> r;
    if (c.as_rows) {
      auto rgba = to_rgba8(c.image);
      ASSERT_TRUE(rgba) << c.what;
      r = written_by([&](const ByteSink& sink) { return encode_webp(rows_of(*rgba), c.options, sink); });
    } else {
      r = webp_of(c.image, c.options);
    }
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace vantorel::encoders
