#include "engine/encode.hpp"

#include <turbojpeg.h>

#include <cmath>
#include <cstring>
#include <utility>

#include "engine/convert.hpp"
#include "engine/encode_test_support.hpp"

namespace vantorel {
namespace {

using namespace vantorel::testutil;

bool starts_with(const std::string& s, std::string_view lead) { return s.rfind(lead, 0) == 0; }

double mean_abs_diff(const std::vector<std::uint16_t>& a, const std::vector<std::uint16_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(static_cast<double>(a[i]) - b[i]);
  return sum / static_cast<double>(a.size());
}

TEST(Encode, ExtensionsOfTheFormats) {
  EXPECT_EQ(extension_of(OutputFormat::Png), "png");
  EXPECT_EQ(extension_of(OutputFormat::Jpeg), "jpg");
  EXPECT_EQ(extension_of(OutputFormat::WebP), "webp");
}

TEST(EncodePng, KeepsColourTypeBitDepthAndEveryPixel) {
  struct Case {
    PixelType type;
    std::uint8_t depth;
    std::uint8_t colour_type;
  };
  const Case cases[] = {
      {PixelType::Gray8, 8, 0},   {PixelType::GrayA8, 8, 4},   {PixelType::Rgb8, 8, 2},
      {PixelType::Rgba8, 8, 6},   {PixelType::Gray16, 16, 0},  {PixelType::GrayA16, 16, 4},
      {PixelType::Rgb16, 16, 2},  {PixelType::Rgba16, 16, 6},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    const Image image = make_image(37, 23, c.type, 5);
    const auto path = dir / "out.png";
    auto r = encode_to_file(image, OutputFormat::Png, 80, path, Publish::Replace);
    ASSERT_TRUE(r) << r.error();
    const auto bytes = read_bytes(path);

    const PngStructure s = png_structure(bytes, image.stride());
    EXPECT_TRUE(s.crcs_ok);
    EXPECT_EQ(s.bit_depth, c.depth);
    EXPECT_EQ(s.colour_type, c.colour_type);
    EXPECT_EQ(s.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));  // no metadata chunks
    EXPECT_EQ(s.filters, std::vector<std::uint8_t>(23, 1));                   // Sub on every row

    const Decoded d = decode_png_stb(bytes);
    EXPECT_EQ(d.width, 37);
    EXPECT_EQ(d.height, 23);
    EXPECT_EQ(d.channels, static_cast<int>(channel_count(c.type)));
    EXPECT_EQ(d.samples, samples_of(image));
  }
}

TEST(EncodePng, LargeImageIsSplitIntoSeveralIdatChunks) {
  TempDir dir;
  const Image image = make_image(700, 500, PixelType::Rgba8, 8);  // noise: barely compressible
  ASSERT_TRUE(encode_to_file(image, OutputFormat::Png, 0, dir / "big.png", Publish::Replace));
  const auto bytes = read_bytes(dir / "big.png");
  const PngStructure s = png_structure(bytes, image.stride());
  EXPECT_TRUE(s.crcs_ok);
  EXPECT_GT(std::count(s.chunks.begin(), s.chunks.end(), "IDAT"), 3);
  EXPECT_EQ(s.filters.size(), 500u);
  EXPECT_EQ(decode_png_stb(bytes).samples, samples_of(image));
}

TEST(EncodePng, FloatAndEmptyImagesFailAndLeaveNoFile) {
  TempDir dir;
  const Image cases[] = {make_image(8, 8, PixelType::RgbF32), make_image(8, 8, PixelType::RgbaF32),
                         make_image(0, 5, PixelType::Rgba8), make_image(5, 0, PixelType::Gray8)};
  for (const Image& image : cases) {
    auto r = encode_to_file(image, OutputFormat::Png, 80, dir / "x.png", Publish::Replace);
    ASSERT_FALSE(r);
    EXPECT_TRUE(starts_with(r.error(), "编码失败: ")) << r.error();
  }
  EXPECT_TRUE(entries(dir).empty());
}

TEST(EncodeJpeg, FullChromaBaselineCloseToTheSource) {
  TempDir dir;
  for (PixelType type : {PixelType::Rgb8, PixelType::Rgba8, PixelType::Gray8, PixelType::Rgb16, PixelType::GrayA16}) {
    SCOPED_TRACE(static_cast<int>(type));
    const Image image = make_image(64, 48, type);
    ASSERT_TRUE(encode_to_file(image, OutputFormat::Jpeg, 95, dir / "o.jpg", Publish::Replace));
    const auto bytes = read_bytes(dir / "o.jpg");
    const JpegHeader h = jpeg_header(bytes);
    EXPECT_EQ(h.width, 64);
    EXPECT_EQ(h.height, 48);
    EXPECT_EQ(h.subsampling, TJSAMP_444);
    EXPECT_EQ(h.colourspace, TJCS_YCbCr);
    auto rgb = to_rgb8(image);
    ASSERT_TRUE(rgb);
    EXPECT_LT(mean_abs_diff(decode_jpeg_rgb(bytes).samples, samples_of(*rgb)), 2.0);
  }
}

// The bytes TurboJPEG's tjCompress2 gives for the same pixels (4:4:4, no
// flags): the row-by-row compressor must not change a single one, at the
// qualities either side of the DCT switch at 96 and at sizes that end MCUs
// part-way.
TEST(EncodeJpeg, RgbAndRgbaGiveTurboJpegsBytes) {
  TempDir dir;
  tjhandle tj = tjInitCompress();
  ASSERT_NE(tj, nullptr);
  for (PixelType type : {PixelType::Rgb8, PixelType::Rgba8}) {
    for (auto [w, h] : {std::pair{64u, 48u}, std::pair{37u, 23u}, std::pair{1u, 1u}, std::pair{9u, 130u}}) {
      const Image image = make_image(w, h, type, 5);
      for (int q : {1, 50, 80, 95, 96, 100}) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(type) << " " << w << "x" << h << " q" << q);
        unsigned char* want = nullptr;
        unsigned long want_size = 0;
        ASSERT_EQ(tjCompress2(tj, image.pixels.data(), static_cast<int>(w), static_cast<int>(image.stride()),
                              static_cast<int>(h), type == PixelType::Rgb8 ? TJPF_RGB : TJPF_RGBX, &want, &want_size,
                              TJSAMP_444, q, 0),
                  0);
        const std::vector<std::uint8_t> expected(want, want + want_size);
        tjFree(want);
        ASSERT_TRUE(encode_to_file(image, OutputFormat::Jpeg, static_cast<std::uint8_t>(q), dir / "o.jpg",
                                   Publish::Replace));
        ASSERT_EQ(read_bytes(dir / "o.jpg"), expected);
      }
    }
  }
  tjDestroy(tj);
}

// Every other type is converted a row at a time; the file is the one its
// whole RGB copy gives. RGBA's alpha is dropped, not blended.
TEST(EncodeJpeg, EveryTypeGivesTheFileOfItsRgbCopy) {
  TempDir dir;
  for (PixelType type : {PixelType::Rgba8, PixelType::Gray8, PixelType::GrayA8, PixelType::Gray16,
                         PixelType::GrayA16, PixelType::Rgb16, PixelType::Rgba16, PixelType::RgbF32,
                         PixelType::RgbaF32}) {
    SCOPED_TRACE(static_cast<int>(type));
    Image image = make_image(50, 30, type, 4);
    if (type == PixelType::Rgba8) {
      for (std::size_t i = 3; i < image.pixels.size(); i += 8) image.pixels.data()[i] = 0;  // transparent pixels
    }
    auto rgb = to_rgb8(image);
    ASSERT_TRUE(rgb);
    ASSERT_TRUE(encode_to_file(image, OutputFormat::Jpeg, 80, dir / "a.jpg", Publish::Replace));
    ASSERT_TRUE(encode_to_file(*rgb, OutputFormat::Jpeg, 80, dir / "b.jpg", Publish::Replace));
    EXPECT_EQ(read_bytes(dir / "a.jpg"), read_bytes(dir / "b.jpg"));
  }
}

TEST(EncodeJpeg, QualityOutsideOneToHundredFailsWithoutAFile) {
  TempDir dir;
  const Image image = make_image(16, 16, PixelType::Rgb8);
  for (int q : {0, 101, 255}) {
    auto r = encode_to_file(image, OutputFormat::Jpeg, static_cast<std::uint8_t>(q), dir / "q.jpg", Publish::Replace);
    ASSERT_FALSE(r) << q;
    EXPECT_TRUE(starts_with(r.error(), "JPEG 压缩失败: ")) << r.error();
  }
  EXPECT_TRUE(entries(dir).empty());
  for (int q : {1, 100}) {
    EXPECT_TRUE(encode_to_file(image, OutputFormat::Jpeg, static_cast<std::uint8_t>(q), dir / "q.jpg", Publish::Replace)) << q;
  }
}

TEST(EncodeJpeg, EmptyImageFailsWithTheLibraryText) {
  TempDir dir;
  auto r = encode_to_file(make_image(0, 4, PixelType::Rgb8), OutputFormat::Jpeg, 80, dir / "e.jpg", Publish::Replace);
  ASSERT_FALSE(r);
  EXPECT_TRUE(starts_with(r.error(), "JPEG 压缩失败: ")) << r.error();
  EXPECT_TRUE(entries(dir).empty());
  // The thread's compressor still works after a failure.
  EXPECT_TRUE(encode_to_file(make_image(4, 4, PixelType::Rgb8), OutputFormat::Jpeg, 80, dir / "e.jpg",
                             Publish::Replace));
}

TEST(EncodeWebp, LossyWithAlphaOnlyWhenTheImageHasIt) {
  TempDir dir;
  struct Case {
    PixelType type;
    bool alpha;
  };
  for (const Case c : {Case{PixelType::Rgba8, true}, Case{PixelType::Rgb8, false}, Case{PixelType::GrayA16, true},
                       Case{PixelType::Gray8, false}}) {
    SCOPED_TRACE(static_cast<int>(c.type));
    const Image image = make_image(40, 30, c.type);
    ASSERT_TRUE(encode_to_file(image, OutputFormat::WebP, 90, dir / "o.webp", Publish::Replace));
    const auto bytes = read_bytes(dir / "o.webp");
    const WebpInfo info = webp_info(bytes);
    EXPECT_EQ(info.width, 40);
    EXPECT_EQ(info.height, 30);
    EXPECT_EQ(info.has_alpha, c.alpha);
    EXPECT_FALSE(info.lossless);
    auto rgba = to_rgba8(image);
    ASSERT_TRUE(rgba);
    EXPECT_LT(mean_abs_diff(decode_webp_rgba(bytes).samples, samples_of(*rgba)), 10.0);
  }
}

// Types other than RGB8 and RGBA8 reach libwebp a strip of rows at a time;
// the file is the one their whole RGBA copy gives: over several strips with
// a short last one, odd sides, opaque, translucent and fully transparent
// areas (which libwebp flattens), and alpha that is opaque throughout.
TEST(EncodeWebp, EveryTypeGivesTheFileOfItsRgbaCopy) {
  TempDir dir;
  struct Case {
    PixelType type;
    std::uint32_t w, h;
    bool opaque_alpha;
  };
  const Case cases[] = {
      {PixelType::Gray8, 45, 37, false},   {PixelType::Gray8, 1, 1, false},     {PixelType::GrayA8, 61, 50, false},
      {PixelType::GrayA8, 33, 18, true},   {PixelType::Gray16, 40, 33, false},  {PixelType::GrayA16, 29, 47, false},
      {PixelType::Rgb16, 64, 48, false},   {PixelType::Rgba16, 39, 35, false},  {PixelType::RgbF32, 30, 17, false},
      {PixelType::RgbaF32, 31, 16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.type) << " " << c.w << "x" << c.h);
    Image image = make_image(c.w, c.h, c.type, 6);
    if (has_alpha(c.type)) {
      // A fully transparent block in the top-left corner, or alpha 255 everywhere.
      const unsigned channels = channel_count(c.type);
      const unsigned bytes = bytes_per_channel(c.type);
      for (std::uint32_t y = 0; y < c.h; ++y) {
        for (std::uint32_t x = 0; x < c.w; ++x) {
          if (!c.opaque_alpha && (x >= 12 || y >= 20)) continue;
          std::uint8_t* a = image.pixels.data() + (std::size_t{y} * c.w + x) * channels * bytes + (channels - 1) * bytes;
          if (bytes == 1) *a = c.opaque_alpha ? 255 : 0;
          if (bytes == 2) std::memset(a, c.opaque_alpha ? 0xff : 0, 2);
          if (bytes == 4) {
            const float v = c.opaque_alpha ? 1.0f : 0.0f;
            std::memcpy(a, &v, 4);
          }
        }
      }
    }
    auto rgba = to_rgba8(image);
    ASSERT_TRUE(rgba);
    for (int q : {10, 80}) {
      ASSERT_TRUE(encode_to_file(image, OutputFormat::WebP, static_cast<std::uint8_t>(q), dir / "a.webp", Publish::Replace));
      ASSERT_TRUE(encode_to_file(*rgba, OutputFormat::WebP, static_cast<std::uint8_t>(q), dir / "b.webp", Publish::Replace));
      EXPECT_EQ(read_bytes(dir / "a.webp"), read_bytes(dir / "b.webp")) << "q" << q;
    }
  }
}

TEST(EncodeWebp, QualityZeroWorksAboveHundredFailsWithoutAFile) {
  TempDir dir;
  const Image image = make_image(16, 16, PixelType::Rgba8);
  EXPECT_TRUE(encode_to_file(image, OutputFormat::WebP, 0, dir / "q0.webp", Publish::Replace));
  for (int q : {101, 255}) {
    auto r = encode_to_file(image, OutputFormat::WebP, static_cast<std::uint8_t>(q), dir / "q.webp", Publish::Replace);
    ASSERT_FALSE(r);
    EXPECT_TRUE(starts_with(r.error(), "WebP 编码失败: ")) << r.error();
  }
  EXPECT_EQ(entries(dir), std::vector<std::string>{"q0.webp"});
}

TEST(EncodeWebp, SidesBeyondTheFormatsLimitOrEmptyFail) {
  TempDir dir;
  for (const Image& image : {make_image(16384, 1, PixelType::Rgb8), make_image(1, 16384, PixelType::Rgba8),
                             make_image(0, 0, PixelType::Rgba8)}) {
    auto r = encode_to_file(image, OutputFormat::WebP, 80, dir / "big.webp", Publish::Replace);
    ASSERT_FALSE(r);
    EXPECT_TRUE(starts_with(r.error(), "WebP 编码失败: ")) << r.error();
  }
  EXPECT_TRUE(entries(dir).empty());
}

TEST(Encode, WriteFailuresCarryEachFormatsText) {
  TempDir dir;
  const Image image = make_image(8, 8, PixelType::Rgb8);
  const auto missing = dir / "missing" / "out";
  struct Case {
    OutputFormat format;
    std::string_view lead;
  };
  for (const Case c : {Case{OutputFormat::Jpeg, "无法写入 JPEG 文件: "}, Case{OutputFormat::WebP, "无法写入 WebP 文件: "},
                       Case{OutputFormat::Png, "无法创建输出文件: "}}) {
    auto r = encode_to_file(image, c.format, 80, missing, Publish::Replace);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string(c.lead) + "No such file or directory");
  }
}

TEST(Encode, NoReplaceRefusesAnExistingOutputAndKeepsIt) {
  TempDir dir;
  const Image image = make_image(8, 8, PixelType::Rgba8);
  const auto path = dir / "taken";
  write_bytes(path, "mine");
  for (OutputFormat f : {OutputFormat::Jpeg, OutputFormat::WebP, OutputFormat::Png}) {
    auto r = encode_to_file(image, f, 80, path, Publish::NoReplace);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "输出文件已存在: " + path.string());
  }
  EXPECT_EQ(read_bytes(path), std::vector<std::uint8_t>({'m', 'i', 'n', 'e'}));
  EXPECT_EQ(entries(dir), std::vector<std::string>{"taken"});
}

}  // namespace
}  // namespace vantorel
