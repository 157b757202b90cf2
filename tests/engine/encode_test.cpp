/*
 * Checks encode_to_file for PNG, JPEG and WebP by encoding images from make_image into a TempDir,
 * reading the written file back and inspecting it with the support helpers, which use other
 * libraries instead of the engine's own decoder. Success tests compare header fields, structure
 * and pixels with the source. Failure tests check that the error text starts with the format's
 * lead and that entries(dir) shows no file was left behind. The last tests cover a missing parent
 * folder and Publish::NoReplace keeping a file that already exists.
 */
#include "engine/encode.hpp"

#include <turbojpeg.h>

#include <cmath>
#include <tuple>

#include "engine/convert.hpp"
#include "engine/encode_test_support.hpp"

namespace vantorel {
namespace {

using namespace vantorel::testutil;

// rfind starting at position 0 can only match at index 0, so this is a prefix test.
bool starts_with(const std::string& s, std::string_view lead) { return s.rfind(lead, 0) == 0; }

double mean_abs_diff(const std::vector<std::uint16_t>& a, const std::vector<std::uint16_t>& b) {
  // A size mismatch or empty input returns 1e9, so every EXPECT_LT threshold fails instead of
  // passing with nothing compared.
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  // Samples are 8-bit or 16-bit values held in uint16. The difference is taken in double, so it
  // cannot wrap below zero.
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(static_cast<double>(a[i]) - b[i]);
  return sum / static_cast<double>(a.size());
}

TEST(Encode, ExtensionsOfTheFormats) {
  EXPECT_EQ(extension_of(OutputFormat::Png), "png");
  EXPECT_EQ(extension_of(OutputFormat::Jpeg), "jpg");
  EXPECT_EQ(extension_of(OutputFormat::WebP), "webp");
}

// The compression commands' PNG: filter Sub on every row, no metadata
// chunks, the image's colour type and bit depth.
TEST(EncodePng, SubOnEveryRowNoMetadataTypeKept) {
  TempDir dir;
  // Colour type 6 is PNG's RGBA and 0 is greyscale; the depth follows the pixel type's channel
  // width.
  for (auto [type, depth, colour_type] : {std::tuple{PixelType::Rgba8, 8, 6}, std::tuple{PixelType::Gray16, 16, 0}}) {
    SCOPED_TRACE(static_cast<int>(type));
    const Image image = make_image(37, 23, type, 5);
    ASSERT_TRUE(encode_to_file(image, OutputFormat::Png, 80, dir / "out.png", Publish::Replace));
    const auto bytes = read_bytes(dir / "out.png");
    // The stride is the row length, so png_structure finds row y's filter byte at y * (stride + 1)
    // in the inflated data.
    const PngStructure s = png_structure(bytes, image.stride());
    EXPECT_EQ(s.bit_depth, depth);
    EXPECT_EQ(s.colour_type, colour_type);
    EXPECT_EQ(s.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // One filter byte per row for all 23 rows, each equal to 1, which is Sub.
    EXPECT_EQ(s.filters, std::vector<std::uint8_t>(23, 1));
    // stb reads the file at its own bit depth, so 16-bit samples are compared exactly, not after a
    // reduction to 8 bits.
    EXPECT_EQ(decode_png_stb(bytes).samples, samples_of(image));
  }
}

TEST(EncodePng, FloatAndEmptyImagesFailAndLeaveNoFile) {
  TempDir dir;
  // Float pixel types, and images with a zero width or height, must each be refused by the PNG
  // path.
  const Image cases[] = {make_image(8, 8, PixelType::RgbF32), make_image(8, 8, PixelType::RgbaF32),
                         make_image(0, 5, PixelType::Rgba8), make_image(5, 0, PixelType::Gray8)};
  for (const Image& image : cases) {
    auto r = encode_to_file(image, OutputFormat::Png, 80, dir / "x.png", Publish::Replace);
    ASSERT_FALSE(r);
    EXPECT_TRUE(starts_with(r.error(), "编码失败: ")) << r.error();
  }
  // An empty listing means none of the four failures left a partial output in the folder.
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
    // Grey inputs are expected to come out as 4:4:4 YCbCr too, not as single-component JPEGs.
    EXPECT_EQ(h.subsampling, TJSAMP_444);
    EXPECT_EQ(h.colourspace, TJCS_YCbCr);
    auto rgb = to_rgb8(image);
    ASSERT_TRUE(rgb);
    // The reference is the engine's own to_rgb8 of the source, so RGBA and 16-bit inputs are
    // judged after that conversion. At quality 95 the mean error must stay under 2 per sample.
    EXPECT_LT(mean_abs_diff(decode_jpeg_rgb(bytes).samples, samples_of(*rgb)), 2.0);
  }
}

TEST(EncodeJpeg, QualityOutsideOneToHundredFailsWithoutAFile) {
  TempDir dir;
  const Image image = make_image(16, 16, PixelType::Rgb8);
  // The quality parameter is uint8_t, so 255 is the largest value that can be passed; 0 and 101
  // sit just outside the accepted range.
  for (int q : {0, 101, 255}) {
    auto r = encode_to_file(image, OutputFormat::Jpeg, static_cast<std::uint8_t>(q), dir / "q.jpg", Publish::Replace);
    ASSERT_FALSE(r) << q;
    EXPECT_TRUE(starts_with(r.error(), "JPEG 压缩失败: ")) << r.error();
  }
  EXPECT_TRUE(entries(dir).empty());
  // Both ends of the range are accepted, each writing over q.jpg because of Publish::Replace.
  for (int q : {1, 100}) {
    EXPECT_TRUE(
        encode_to_file(image, OutputFormat::Jpeg, static_cast<std::uint8_t>(q), dir / "q.jpg", Publish::Replace))
        << q;
  }
}

TEST(EncodeJpeg, EmptyImageFailsWithTheLibraryText) {
  TempDir dir;
  auto r = encode_to_file(make_image(0, 4, PixelType::Rgb8), OutputFormat::Jpeg, 80, dir / "e.jpg", Publish::Replace);
  ASSERT_FALSE(r);
  EXPECT_TRUE(starts_with(r.error(), "JPEG 压缩失败: ")) << r.error();
  EXPECT_TRUE(entries(dir).empty());
  // The thread's compressor still works after a failure.
  EXPECT_TRUE(
      encode_to_file(make_image(4, 4, PixelType::Rgb8), OutputFormat::Jpeg, 80, dir / "e.jpg", Publish::Replace));
}

TEST(EncodeWebp, LossyWithAlphaOnlyWhenTheImageHasIt) {
  TempDir dir;
  struct Case {
    PixelType type;
    bool alpha;
  };
  // Whether alpha is expected follows only from the pixel type having an alpha channel. GrayA16
  // expects alpha, Gray8 does not.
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
    // Even at quality 90 the output must be lossy VP8, not lossless VP8L.
    EXPECT_FALSE(info.lossless);
    auto rgba = to_rgba8(image);
    ASSERT_TRUE(rgba);
    // The WebP threshold of 10 per sample is looser than JPEG's 2.
    EXPECT_LT(mean_abs_diff(decode_webp_rgba(bytes).samples, samples_of(*rgba)), 10.0);
  }
}

TEST(EncodeWebp, QualityZeroWorksAboveHundredFailsWithoutAFile) {
  TempDir dir;
  const Image image = make_image(16, 16, PixelType::Rgba8);
  // Unlike JPEG, quality 0 is a valid WebP setting.
  EXPECT_TRUE(encode_to_file(image, OutputFormat::WebP, 0, dir / "q0.webp", Publish::Replace));
  for (int q : {101, 255}) {
    auto r = encode_to_file(image, OutputFormat::WebP, static_cast<std::uint8_t>(q), dir / "q.webp", Publish::Replace);
    ASSERT_FALSE(r);
    EXPECT_TRUE(starts_with(r.error(), "WebP 编码失败: ")) << r.error();
  }
  // Only the quality-0 file is left; neither refused quality added an entry.
  EXPECT_EQ(entries(dir), std::vector<std::string>{"q0.webp"});
}

TEST(EncodeWebp, SidesBeyondTheFormatsLimitOrEmptyFail) {
  TempDir dir;
  // WebP allows at most 16383 pixels per side, so 16384 is one past the limit in each direction.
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
  // The folder "missing" does not exist, so opening the output fails with ENOENT before any bytes
  // are written.
  const auto missing = dir / "missing" / "out";
  struct Case {
    OutputFormat format;
    std::string_view lead;
  };
  for (const Case c :
       {Case{OutputFormat::Jpeg, "无法写入 JPEG 文件: "}, Case{OutputFormat::WebP, "无法写入 WebP 文件: "},
        Case{OutputFormat::Png, "无法创建输出文件: "}}) {
    auto r = encode_to_file(image, c.format, 80, missing, Publish::Replace);
    ASSERT_FALSE(r);
    // After the lead comes the system's ENOENT text. PNG's lead differs from the JPEG and WebP
    // leads.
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
  // The existing content and the folder's single entry show that no temporary or partial file was
  // published beside it.
  EXPECT_EQ(read_bytes(path), std::vector<std::uint8_t>({'m', 'i', 'n', 'e'}));
  EXPECT_EQ(entries(dir), std::vector<std::string>{"taken"});
}

}  // namespace
}  // namespace vantorel
