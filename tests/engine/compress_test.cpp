/*
 * Checks how the compression engine picks the output size, the output format and the resize
 * filter, how it resizes, and then runs compress_image from an input file to an output file. The
 * table tests call target_size, saturate_u32, fit_ratio, output_format_for and resize_image
 * directly. The CompressImage fixture writes inputs with encode_to_file into one temporary folder,
 * aims outputs at a not-yet-existing "out" subfolder of another, and points HOME at a third for
 * each test, restoring it afterwards. Outputs are read back and checked with header readers and a
 * stb-based PNG decoder.
 */
#include "engine/compress.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "engine/encode_test_support.hpp"

namespace vantorel {
namespace {

using namespace vantorel::testutil;

// rfind starting at position 0 can only match at index 0, so this is a prefix test; an empty lead
// always matches.
bool starts_with(const std::string& s, std::string_view lead) { return s.rfind(lead, 0) == 0; }

// The filter is always lanczos3 here; format defaults to png and quality to 80, which is why
// CompressImage output names carry "_Q80_".
CompressOptions options(std::optional<std::uint32_t> width, std::optional<std::uint32_t> height, bool keep_ratio,
                        std::string format = "png", std::uint8_t quality = 80) {
  CompressOptions o;
  o.quality = quality;
  o.width = width;
  o.height = height;
  o.keep_ratio = keep_ratio;
  o.format = std::move(format);
  o.resize_algorithm = "lanczos3";
  return o;
}

// Worked cases: a lone width of 500 on 1000x500 gives a ratio of 0.5, so the height becomes 250.
// With both sides and keep_ratio the smaller ratio wins: 2000/1000 = 2 and 2000/500 = 4, so 2
// gives 2000x1000. For 4000x2 into 100x100 the ratio is 0.025, so the height is 0.05, which
// truncates to 0 and is then raised to 1.
TEST(TargetSize, FollowsTheRequestedSides) {
  struct Case {
    ImageSize decoded;
    std::optional<std::uint32_t> width, height;
    bool keep_ratio;
    ImageSize expected;
  };
  const Case cases[] = {
      {{1000, 500}, 500, std::nullopt, false, {500, 250}},
      {{1000, 500}, 500, std::nullopt, true, {500, 250}},  // a lone side ignores keep_ratio
      {{1000, 500}, std::nullopt, 100, false, {200, 100}},
      {{1000, 500}, 2000, 2000, true, {2000, 1000}},  // enlarged
      {{1000, 500}, 2000, 2000, false, {2000, 2000}},
      {{1000, 999}, 500, std::nullopt, false, {500, 499}},  // 499.5 truncated
      {{1000, 500}, std::nullopt, std::nullopt, true, {1000, 500}},
      {{400, 300}, 800, 600, true, {800, 600}},
      {{3, 7}, 10, 10, true, {4, 10}},  // 10/7 in float, times 3 = 4.2857
      // A zero decoded side: 0/0 is NaN and the other ratio decides.
      {{0, 5}, 0, 10, true, {0, 10}},
      {{5, 0}, 10, 0, true, {10, 0}},
      {{0, 0}, 10, 10, true, {0, 0}},  // inf * 0 = NaN -> 0
      {{1, 1}, 4294967295u, 4294967295u, true, {4294967295u, 4294967295u}},
      // A side computed by the ratio keeps at least one pixel; a requested 0 stays 0.
      {{10878977, 1}, 1920, std::nullopt, false, {1920, 1}},
      {{1, 4000}, std::nullopt, 100, false, {1, 100}},
      {{4000, 2}, 100, 100, true, {100, 1}},
      {{1000, 500}, 0, std::nullopt, false, {0, 0}},
      {{1000, 500}, 0, 10, true, {0, 0}},
  };
  for (const Case& c : cases) {
    // Several cases share the 1000x500 size, so the trace narrows a failure only to that group.
    SCOPED_TRACE(std::to_string(c.decoded.width) + "x" + std::to_string(c.decoded.height));
    // Only the sides and keep_ratio matter to target_size; format and quality keep their defaults.
    const ImageSize got = target_size(c.decoded, options(c.width, c.height, c.keep_ratio));
    EXPECT_EQ(got.width, c.expected.width);
    EXPECT_EQ(got.height, c.expected.height);
  }
}

// saturate_u32 truncates toward zero. It maps negatives and NaN to 0 and clamps at 4294967295.
// 4294967040 is 2^32 - 256, the largest float below 2^32, so it converts exactly, while 2^32
// itself saturates.
TEST(TargetSize, SaturatingConversionAndNaNRatio) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(saturate_u32(-1.0f), 0u);
  EXPECT_EQ(saturate_u32(nan), 0u);
  EXPECT_EQ(saturate_u32(0.99f), 0u);
  EXPECT_EQ(saturate_u32(499.5f), 499u);
  EXPECT_EQ(saturate_u32(4294967040.0f), 4294967040u);
  EXPECT_EQ(saturate_u32(4294967296.0f), 4294967295u);
  EXPECT_EQ(saturate_u32(inf), 4294967295u);
  // fit_ratio acts as a minimum that ignores a NaN operand and returns NaN only when both are NaN.
  // This is what lets a zero decoded side (0/0) defer to the other side's ratio.
  EXPECT_EQ(fit_ratio(nan, 2.0f), 2.0f);
  EXPECT_EQ(fit_ratio(3.0f, nan), 3.0f);
  EXPECT_EQ(fit_ratio(3.0f, 2.0f), 2.0f);
  EXPECT_TRUE(std::isnan(fit_ratio(nan, nan)));
}

// With "original" or unrecognised option text (including "JPG" and ""), the format follows the
// stored extension case-sensitively: only ".png" and ".webp" are kept, and everything else becomes
// JPEG. A name that is only ".png" counts as having no extension, and "b.tar.png" uses only its
// last extension.
TEST(OutputFormatChoice, OptionTextThenTheExtensionAsStored) {
  struct Case {
    const char* format;
    const char* input;
    OutputFormat expected;
  };
  const Case cases[] = {
      {"original", "/a/photo.PNG", OutputFormat::Jpeg}, {"original", "/a/photo.webp", OutputFormat::WebP},
      {"original", "/a/photo.png", OutputFormat::Png},  {"JPG", "/a/photo.png", OutputFormat::Png},
      {"jpg", "/a/photo.png", OutputFormat::Jpeg},      {"jpeg", "/a/photo.webp", OutputFormat::Jpeg},
      {"png", "/a/photo.jpg", OutputFormat::Png},       {"webp", "/a/photo", OutputFormat::WebP},
      {"original", "/a/photo", OutputFormat::Jpeg},     {"original", "/a/.png", OutputFormat::Jpeg},
      {"", "/a/b.tar.png", OutputFormat::Png},          {"original", "/a/photo.gif", OutputFormat::Jpeg},
  };
  for (const Case& c : cases) {
    // extension_text supplies the extension that output_format_for compares; the stream shows
    // which case failed.
    EXPECT_EQ(output_format_for(c.format, extension_text(c.input)), c.expected) << c.format << " " << c.input;
  }
}

// Only the exact lowercase name selects bilinear; any other text, including an empty one, falls
// back to Lanczos3.
TEST(ResizeStep, FilterNamesAreCaseSensitive) {
  EXPECT_EQ(filter_from_name("bilinear"), ResizeFilter::Bilinear);
  EXPECT_EQ(filter_from_name("Bilinear"), ResizeFilter::Lanczos3);
  EXPECT_EQ(filter_from_name("lanczos3"), ResizeFilter::Lanczos3);
  EXPECT_EQ(filter_from_name(""), ResizeFilter::Lanczos3);
}

TEST(ResizeStep, ConvertsToRgba8AndKeepsTheImageWhenTheSizeIsEqual) {
  // A real size change converts even a 16-bit grey source to Rgba8.
  auto resized = resize_image(make_image(40, 20, PixelType::Gray16), 20, 10, ResizeFilter::Lanczos3);
  ASSERT_TRUE(resized) << resized.error();
  EXPECT_EQ(resized->type, PixelType::Rgba8);
  EXPECT_EQ(resized->width, 20u);
  EXPECT_EQ(resized->height, 10u);

  Image image = make_image(40, 20, PixelType::Rgb16);
  // The buffer address is taken before the move, so matching it afterwards shows that resize_to
  // returned the same storage when the target equals the current size.
  const std::uint8_t* pixels = image.pixels.data();
  auto same = resize_to(std::move(image), {40, 20}, ResizeFilter::Bilinear);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->type, PixelType::Rgb16);
  EXPECT_EQ(same->pixels.data(), pixels);  // handed back, not copied
}

// Two separate failure paths: a 100000 square target fails inside the resizer with a prefixed
// message, while a 4294967295 square cannot even be created as an image and gives a fixed message.
TEST(ResizeStep, TargetsThatCannotBeHadEndInAnErrorText) {
  const Image image = make_image(4, 4, PixelType::Rgba8);
  auto huge = resize_image(image, 100000, 100000, ResizeFilter::Lanczos3);
  ASSERT_FALSE(huge);
  EXPECT_TRUE(starts_with(huge.error(), "调整尺寸失败: ")) << huge.error();
  auto overflow = resize_image(image, 4294967295u, 4294967295u, ResizeFilter::Lanczos3);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error(), "无法创建调整后的图像");
}

// ---- compress_image, from file to file ----

class CompressImage : public ::testing::Test {
 protected:
  // HOME is saved only if it is set. It is then aimed at home_ so that the default output folder
  // lands in a temporary folder.
  void SetUp() override {
    const char* home = std::getenv("HOME");
    if (home) saved_home_ = home;
    ::setenv("HOME", (home_.path()).c_str(), 1);
  }
  // Restoring or unsetting HOME leaves the process environment as SetUp found it for later tests.
  void TearDown() override {
    if (saved_home_) {
      ::setenv("HOME", saved_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  // Writes `image` as a PNG input file named `name`.
  std::string input_png(const std::string& name, const Image& image) {
    const auto path = in_ / name;
    // A failed encode is only recorded, so the path is still returned and the calling test fails
    // later on its own checks.
    EXPECT_TRUE(encode_to_file(image, OutputFormat::Png, 0, path, Publish::Replace));
    return path.string();
  }
  // The "out" subfolder does not exist at first, which lets tests see whether compress_image
  // created it.
  std::string out_folder() const { return (out_.path() / "out").string(); }

  // Three separate temporary folders keep inputs, outputs and the fake home from mixing.
  TempDir home_, in_, out_;
  // Empty when HOME was unset at SetUp, which tells TearDown to unset it again.
  std::optional<std::string> saved_home_;
};

TEST_F(CompressImage, ResizesAsRequestedAndReportsTheFiles) {
  const std::string big = input_png("wide.png", make_image(1000, 500, PixelType::Rgb8));
  const std::string odd = input_png("odd.png", make_image(1000, 999, PixelType::Rgba8));
  struct Case {
    const std::string* input;
    CompressOptions options;
    int width, height;
    std::string tag;
  };
  // The tag records the requested sides, not the result: both 2000x2000 cases share a tag but
  // produce different sizes. The odd 1000x999 input gives 499.5, which truncates to 499.
  const Case cases[] = {
      {&big, options(500, std::nullopt, false), 500, 250, "w500"},
      {&big, options(std::nullopt, 100, true), 200, 100, "h100"},
      {&big, options(2000, 2000, true), 2000, 1000, "2000x2000"},
      {&big, options(2000, 2000, false), 2000, 2000, "2000x2000"},
      {&odd, options(500, std::nullopt, true), 500, 499, "w500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    auto r = compress_image(*c.input, out_folder(), c.options);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->success);
    // The message is a fixed prefix followed by the exact output path.
    EXPECT_EQ(r->message, "已保存到: " + r->output_path);
    const std::filesystem::path out(r->output_path);
    EXPECT_EQ(out.parent_path(), std::filesystem::path(out_folder()));
    EXPECT_TRUE(out.filename().string().ends_with("_Q80_" + c.tag + ".png")) << out;
    // Both sizes are byte counts of the files on disk.
    EXPECT_EQ(r->original_size, std::filesystem::file_size(*c.input));
    EXPECT_EQ(r->compressed_size, std::filesystem::file_size(out));
    const Decoded d = decode_png_stb(read_bytes(out));
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    // Four channels even for an Rgb8 input, because resizing converts to Rgba8.
    EXPECT_EQ(d.channels, 4);  // resized images are RGBA
  }
}

// When no resize is needed, either because no sides are given or because they equal the decoded
// size, the image keeps its type. A 16-bit PNG therefore stays 16-bit with every sample intact.
TEST_F(CompressImage, NoResizeKeepsSixteenBitPng) {
  const Image image = make_image(60, 40, PixelType::Rgb16, 6);
  const std::string input = input_png("deep.png", image);
  for (const auto& o : {options(std::nullopt, std::nullopt, true), options(60, 40, false)}) {
    auto r = compress_image(input, out_folder(), o);
    ASSERT_TRUE(r) << r.error();
    const auto bytes = read_bytes(r->output_path);
    EXPECT_EQ(png_structure(bytes, image.stride()).bit_depth, 16);
    EXPECT_EQ(decode_png_stb(bytes).samples, samples_of(image));
  }
}

TEST_F(CompressImage, FormatFollowsTheOptionThenTheExtensionCaseSensitively) {
  const Image image = make_image(30, 20, PixelType::Rgb8);
  // An upper-case ".PNG" is not recognised as PNG, so "original" produces JPEG; the header shows
  // the size was kept.
  const std::string upper = input_png("photo.PNG", image);
  const std::string webp = (in_ / "photo.webp").string();
  ASSERT_TRUE(encode_to_file(image, OutputFormat::WebP, 90, webp, Publish::Replace));

  auto r = compress_image(upper, out_folder(), options(std::nullopt, std::nullopt, false, "original"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->output_path.ends_with(".jpg"));
  EXPECT_EQ(jpeg_header(read_bytes(r->output_path)).width, 30);

  r = compress_image(webp, out_folder(), options(std::nullopt, std::nullopt, false, "original"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->output_path.ends_with(".webp"));
  EXPECT_EQ(webp_info(read_bytes(r->output_path)).width, 30);

  // "JPG" is not recognised option text, so the WebP input still gives WebP.
  r = compress_image(webp, out_folder(), options(std::nullopt, std::nullopt, false, "JPG"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->output_path.ends_with(".webp"));
}

// The JPEG encoder refuses quality 0. The output folder exists by then but holds no file, so it is
// created before encoding. PNG and WebP accept quality 0.
TEST_F(CompressImage, QualityZeroFailsOnlyForJpeg) {
  const std::string input = input_png("q.png", make_image(20, 20, PixelType::Rgba8));
  auto jpeg = compress_image(input, out_folder(), options(std::nullopt, std::nullopt, false, "jpg", 0));
  ASSERT_FALSE(jpeg);
  EXPECT_TRUE(starts_with(jpeg.error(), "JPEG 压缩失败: ")) << jpeg.error();
  EXPECT_TRUE(std::filesystem::is_empty(out_folder()));  // the folder exists, no file in it

  for (const char* format : {"png", "webp"}) {
    auto r = compress_image(input, out_folder(), options(std::nullopt, std::nullopt, false, format, 0));
    ASSERT_TRUE(r) << r.error();
    // "original" is the tag used when no sides are requested.
    EXPECT_NE(r->output_path.find("_Q0_original."), std::string::npos) << r->output_path;
  }
}

// Radiance HDR and OpenEXR decode to 32-bit float: PNG cannot store that as
// it is, but a resized (RGBA8) image is fine, and JPEG converts it.
TEST_F(CompressImage, FloatImagesNeedAResizeToBecomePng) {
  std::string hdr = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4 +X 4\n";
  // Sixteen identical pixels fill the 4x4 image the header declares.
  for (int i = 0; i < 16; ++i) hdr += std::string{'\x80', '\x40', '\x20', '\x81'};  // (1.0, 0.5, 0.25)
  write_bytes(in_ / "light.hdr", hdr);
  const std::string exr = fixtures::write(in_.path(), "light.exr", PixelType::RgbaF32, 4, 4).string();

  // Each float input runs three ways: PNG as it is fails at encoding, a resize to width 2 yields
  // 8-bit RGBA, and JPEG converts without any resize.
  for (const std::string& input : {(in_ / "light.hdr").string(), exr}) {
    SCOPED_TRACE(input);
    auto as_is = compress_image(input, out_folder(), options(std::nullopt, std::nullopt, false, "png"));
    ASSERT_FALSE(as_is);
    EXPECT_TRUE(starts_with(as_is.error(), "编码失败: ")) << as_is.error();

    auto resized = compress_image(input, out_folder(), options(2, std::nullopt, false, "png"));
    ASSERT_TRUE(resized) << resized.error();
    const auto bytes = read_bytes(resized->output_path);
    // The row length is 2 pixels times 4 bytes of RGBA8.
    const PngStructure s = png_structure(bytes, std::size_t{2} * 4);
    EXPECT_EQ(s.bit_depth, 8);
    EXPECT_EQ(s.colour_type, 6);  // RGBA
    EXPECT_EQ(decode_png_stb(bytes).width, 2);

    EXPECT_TRUE(compress_image(input, out_folder(), options(std::nullopt, std::nullopt, false, "jpg")));
  }
}

// EXIF orientation is not applied and no metadata reaches the output.
TEST_F(CompressImage, JpegKeepsItsStoredOrientationAndDropsExif) {
  const auto input = fixtures::write(in_.path(), "turned.jpg", PixelType::Rgb8, 40, 20, fixtures::Variant::ExifRotated);
  const auto in_bytes = read_bytes(input);
  // Checking that the input really carries Exif makes its absence in the output meaningful.
  ASSERT_NE(std::string(in_bytes.begin(), in_bytes.end()).find("Exif"), std::string::npos);
  auto r = compress_image(input.string(), out_folder(), options(std::nullopt, std::nullopt, false, "jpg"));
  ASSERT_TRUE(r) << r.error();
  const auto bytes = read_bytes(r->output_path);
  const JpegHeader h = jpeg_header(bytes);
  // The stored 40x20 size survives, so the rotation was not applied.
  EXPECT_EQ(h.width, 40);
  EXPECT_EQ(h.height, 20);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text.find("Exif"), std::string::npos);
}

// Every failure here happens before encoding, so the output folder must never be created.
TEST_F(CompressImage, FailuresBeforeEncodingCreateNoFolder) {
  write_bytes(in_ / "text.png", "not an image at all");
  const std::string png_as_jpg = input_png("real-png.jpg", make_image(8, 8, PixelType::Rgb8));
  write_bytes(in_ / "x.avif", "whatever");

  auto missing = compress_image((in_ / "missing.png").string(), out_folder(), options(10, 10, true));
  ASSERT_FALSE(missing);
  // The error text carries the system's reason after the fixed prefix.
  EXPECT_EQ(missing.error(), "无法读取文件: No such file or directory");

  // A text file, a real PNG named ".jpg" (it fails, so the extension chooses the decoder), an
  // unsupported extension, and a directory all fail to open.
  for (const std::string& input :
       {(in_ / "text.png").string(), png_as_jpg, (in_ / "x.avif").string(), in_.path().string()}) {
    auto r = compress_image(input, out_folder(), options(10, 10, true));
    ASSERT_FALSE(r) << input;
    EXPECT_TRUE(starts_with(r.error(), "无法打开图片: ")) << r.error();
  }
  EXPECT_FALSE(std::filesystem::exists(out_folder()));
}

// Width 0 gives a 0x0 target (see the TargetSize table), which the encoder refuses; a 200000
// square fails in the resizer.
TEST_F(CompressImage, ImpossibleTargetsFailWithATextAndNoFile) {
  const std::string input = input_png("small.png", make_image(10, 10, PixelType::Rgb8));
  auto zero = compress_image(input, out_folder(), options(0, 10, false));
  ASSERT_FALSE(zero);
  EXPECT_TRUE(starts_with(zero.error(), "编码失败: ")) << zero.error();

  auto huge = compress_image(input, out_folder(), options(200000, 200000, false));
  ASSERT_FALSE(huge);
  EXPECT_TRUE(starts_with(huge.error(), "调整尺寸失败: ")) << huge.error();
  // The folder may have been created, but no file may be left in it.
  EXPECT_FALSE(std::filesystem::exists(out_folder()) && !std::filesystem::is_empty(out_folder()));
}

TEST_F(CompressImage, EmptyFolderMeansCompressedInHome) {
  const std::string input = input_png("h.png", make_image(10, 10, PixelType::Rgb8));
  auto r = compress_image(input, "", options(std::nullopt, std::nullopt, false));
  ASSERT_TRUE(r) << r.error();
  // An empty folder means a "Compressed" folder under HOME, which SetUp aimed at home_.
  EXPECT_EQ(std::filesystem::path(r->output_path).parent_path(), home_.path() / "Compressed");
}

}  // namespace
}  // namespace vantorel
