/*
 * Tests the PNG encoder by encoding images with each deflate back end and filter choice and then
 * reading the bytes back in two ways. png_structure reports the header fields, the chunk names,
 * whether every CRC matched and one filter byte per row, while decode_png_stb decodes the pixels
 * so they can be compared with the source samples. png_of runs encode_png into an in-memory sink
 * through written_by, and name_of labels each option set in failure traces. A final table pairs
 * inputs the encoder must refuse with the exact message, or with any non-empty text where the
 * library writes it.
 */
#include "engine/encoders/png.hpp"

#include <algorithm>
#include <string>

#include "engine/encode_test_support.hpp"
#include "messages.hpp"

namespace vantorel::encoders {
namespace {

using namespace vantorel::testutil;

// Level 1 with the Sub filter for each deflate back end, plus zlib with adaptive filtering;
// libdeflate appears only with Sub because the refusal table expects it to reject adaptive
// filters.
constexpr PngOptions kLibdeflateSub{PngDeflate::Libdeflate, 1, PngFilter::Sub};
constexpr PngOptions kZlibSub{PngDeflate::Zlib, 1, PngFilter::Sub};
constexpr PngOptions kZlibAdaptive{PngDeflate::Zlib, 1, PngFilter::Adaptive};

// Builds a trace label from the options, e.g. {Zlib, 9, Adaptive} gives "zlib level 9 adaptive".
std::string name_of(const PngOptions& o) {
  return std::string(o.deflate == PngDeflate::Libdeflate ? "libdeflate" : "zlib") + " level " +
         std::to_string(o.level) + (o.filter == PngFilter::Sub ? " Sub" : " adaptive");
}

// The encoder writes into whatever sink written_by supplies; the result is either all bytes
// written or the encoder's error text.
std::expected<std::vector<std::uint8_t>, std::string> png_of(const Image& image, const PngOptions& options) {
  return written_by([&](const ByteSink& sink) { return encode_png(image, options, sink); });
}

TEST(PngEncoder, KeepsColourTypeBitDepthAndEveryPixel) {
  struct Case {
    PixelType type;
    std::uint8_t depth;
    std::uint8_t colour_type;
  };
  // Expected IHDR values per pixel type: PNG colour type 0 is grey, 4 grey with alpha, 2 RGB and 6
  // RGBA, at bit depth 8 or 16.
  const Case cases[] = {
      {PixelType::Gray8, 8, 0},   {PixelType::GrayA8, 8, 4},   {PixelType::Rgb8, 8, 2},   {PixelType::Rgba8, 8, 6},
      {PixelType::Gray16, 16, 0}, {PixelType::GrayA16, 16, 4}, {PixelType::Rgb16, 16, 2}, {PixelType::Rgba16, 16, 6},
  };
  // The three named option sets plus zlib at level 9 with adaptive filtering, so the highest level
  // is covered too.
  for (const PngOptions& options :
       {kLibdeflateSub, kZlibSub, kZlibAdaptive, PngOptions{PngDeflate::Zlib, 9, PngFilter::Adaptive}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << name_of(options) << ", type " << static_cast<int>(c.type));
      // Odd sides (37 by 23) keep rows from lining up with any power-of-two size.
      const Image image = make_image(37, 23, c.type, 5);
      auto bytes = png_of(image, options);
      ASSERT_TRUE(bytes) << bytes.error();

      const PngStructure s = png_structure(*bytes, image.stride());
      EXPECT_TRUE(s.crcs_ok);
      EXPECT_EQ(s.bit_depth, c.depth);
      EXPECT_EQ(s.colour_type, c.colour_type);
      // No metadata chunks.
      ASSERT_GE(s.chunks.size(), 3u);
      EXPECT_EQ(s.chunks.front(), "IHDR");
      EXPECT_EQ(s.chunks.back(), "IEND");
      // Every chunk between the first and last must be IDAT, so no PLTE or ancillary chunk is
      // allowed; std::count yields a signed difference type, hence the cast to long.
      EXPECT_EQ(std::count(s.chunks.begin(), s.chunks.end(), "IDAT"), static_cast<long>(s.chunks.size() - 2));
      // One filter byte per row, so 23 for the 23-row image.
      ASSERT_EQ(s.filters.size(), 23u);
      if (options.filter == PngFilter::Sub) {
        // Filter type 1 is Sub, and Sub must be used on every row, not only where it helps.
        EXPECT_EQ(s.filters, std::vector<std::uint8_t>(23, 1));
      }

      const Decoded d = decode_png_stb(*bytes);
      EXPECT_EQ(d.width, 37);
      EXPECT_EQ(d.height, 23);
      // The decoder reports as many channels as the source type has, so no channel is added or
      // dropped.
      EXPECT_EQ(d.channels, static_cast<int>(channel_count(c.type)));
      EXPECT_EQ(d.samples, samples_of(image));
    }
  }
}

TEST(PngEncoder, LibdeflateSplitsALargeImageIntoSeveralIdatChunks) {
  const Image image = make_image(700, 500, PixelType::Rgba8, 8);  // noise: barely compressible
  auto bytes = png_of(image, kLibdeflateSub);
  ASSERT_TRUE(bytes) << bytes.error();
  const PngStructure s = png_structure(*bytes, image.stride());
  EXPECT_TRUE(s.crcs_ok);
  // 700 × 500 × 4 = 1.4 MB of raw samples; more than three IDAT chunks shows that libdeflate
  // output is split rather than written as one chunk.
  EXPECT_GT(std::count(s.chunks.begin(), s.chunks.end(), "IDAT"), 3);
  // One filter byte per row across all 500 rows, whatever the number of IDAT chunks.
  EXPECT_EQ(s.filters.size(), 500u);
  EXPECT_EQ(decode_png_stb(*bytes).samples, samples_of(image));
}

TEST(PngEncoder, RefusesWhatItCannotWriteWithTheCause) {
  struct Case {
    const char* what;
    PixelType type;
    std::uint32_t w, h;
    PngOptions options;
    std::string error;  // empty: the library's own text
  };
  const Case cases[] = {
      {"float RGB, libdeflate", PixelType::RgbF32, 8, 8, kLibdeflateSub, std::string(msg::kPngFloatSamples)},
      {"float RGBA, zlib", PixelType::RgbaF32, 8, 8, kZlibAdaptive, std::string(msg::kPngFloatSamples)},
      {"no columns, libdeflate", PixelType::Rgba8, 0, 5, kLibdeflateSub, msg::fill(msg::kPngBadSize, 0, 5)},
      {"no rows, libdeflate", PixelType::Gray8, 5, 0, kLibdeflateSub, msg::fill(msg::kPngBadSize, 5, 0)},
      {"no rows, zlib", PixelType::Gray8, 5, 0, kZlibSub, ""},
      {"adaptive filters, libdeflate",
       PixelType::Rgb8,
       8,
       8,
       {PngDeflate::Libdeflate, 1, PngFilter::Adaptive},
       std::string(msg::kPngFilterNeedsZlib)},
  };
  // Each case must fail; an empty expected error only checks that some text came back, since that
  // message comes from the deflate library.
  for (const Case& c : cases) {
    auto r = png_of(make_image(c.w, c.h, c.type), c.options);
    ASSERT_FALSE(r) << c.what;
    if (c.error.empty()) {
      EXPECT_FALSE(r.error().empty()) << c.what;
    } else {
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
}

}  // namespace
}  // namespace vantorel::encoders
