// The watermark commands end to end: real files in, real files out.
#include "engine/watermark.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "engine/compress.hpp"
#include "engine/convert.hpp"
#include "engine/decode.hpp"
#include "engine/fixtures.hpp"
#include "engine/watermark_encode.hpp"
#include "engine/watermark_overlay.hpp"
#include "messages.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using Px = std::array<std::uint8_t, 4>;

// A fresh folder per test; TMPDIR points into it so that the watermark's fallback
// folder lands there too.
class WatermarkCommand : public ::testing::Test {
 protected:
  // Saves any existing TMPDIR before it is overwritten, so that TearDown can put the environment
  // back for later tests in the same process.
  void SetUp() override {
    if (const char* t = std::getenv("TMPDIR")) saved_tmpdir_ = t;
    // mkdtemp replaces the trailing XXXXXX in place, so the template needs a writable buffer;
    // std::string::data() is writable since C++17.
    std::string templ = (fs::temp_directory_path() / "vantorel-wm-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    // The per-test folder holds every input, every output and, through the TMPDIR redirect, the
    // fallback folder root_/vantorel/output.
    root_ = templ;
    ::setenv("TMPDIR", root_.c_str(), 1);
  }
  // Restores the saved TMPDIR, or unsets it if there was none, rather than setting it to an empty
  // string. remove_all takes an error_code so that a failed delete cannot throw during teardown.
  void TearDown() override {
    if (saved_tmpdir_) {
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path root_;
  // An empty optional means TMPDIR was unset before the test.
  std::optional<std::string> saved_tmpdir_;
};

// Builds a deterministic gradient whose channels wrap modulo 256 through the casts. Alpha is 255 -
// (7x + y) % 256, so x = 36, y = 3 gives 255 - 255 = 0. A 200 x 60 image therefore reaches every
// alpha value.
Image pattern(std::uint32_t w, std::uint32_t h) {
  auto img = Image::create(w, h, PixelType::Rgba8);
  EXPECT_TRUE(img) << img.error();
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = img->pixels.data() + img->stride() * y + std::size_t{x} * 4;
      p[0] = static_cast<std::uint8_t>(x * 3);
      p[1] = static_cast<std::uint8_t>(y * 5);
      p[2] = static_cast<std::uint8_t>(x + y);
      p[3] = static_cast<std::uint8_t>(255 - (x * 7 + y) % 256);  // every alpha, 0 included
    }
  }
  return std::move(*img);
}

Image solid(std::uint32_t w, std::uint32_t h, Px px) {
  auto img = Image::create(w, h, PixelType::Rgba8);
  EXPECT_TRUE(img) << img.error();
  // Pixel i is written at byte 4 * i, so this relies on rows being packed at four bytes per pixel.
  // The count w * h is computed in size_t.
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) std::memcpy(img->pixels.data() + 4 * i, px.data(), 4);
  return std::move(*img);
}

Px at(const Image& img, std::uint32_t x, std::uint32_t y) {
  Px px;
  std::memcpy(px.data(), img.pixels.data() + img.stride() * y + std::size_t{x} * 4, 4);
  return px;
}

// An ASSERT inside a void helper returns only from the helper, so the calling test carries on
// after a failed write and then fails on the missing file.
void write(const Image& img, OutputFormat format, const fs::path& path) {
  auto r = write_watermarked(img, format, path);
  ASSERT_TRUE(r) << r.error();
}

// On failure it records the error and returns an empty Image, so callers fail on a size comparison
// instead of dereferencing an empty result.
Image decode(const fs::path& path) {
  auto img = decode_image(path);
  EXPECT_TRUE(img) << path << ": " << img.error();
  return img ? std::move(*img) : Image{};
}

// The default text is Latin followed by two three-byte characters. stamped_in_memory reads exactly
// the content, size, colour, opacity, position and margin fields set here.
WatermarkOptions text_options(std::string text = "Mark \xe6\xb0\xb4\xe5\x8d\xb0") {
  WatermarkOptions o;
  o.watermark_type = "text";
  o.text_content = std::move(text);
  o.text_font = "Arial";
  o.text_size = 24;
  o.text_color = "#ffffff";
  o.text_opacity = 200;
  o.position = "bottomRight";
  o.margin = 4;
  return o;
}

// Scale and opacity are uint8_t, so 255 is the largest value a caller can ask for. Margin 5 gives
// the (75, 65) corner worked out in ImageOverlayIsScaledFadedAndPlaced.
WatermarkOptions image_options(std::string path, std::uint8_t scale = 50, std::uint8_t opacity = 128) {
  WatermarkOptions o;
  o.watermark_type = "image";
  o.image_path = std::move(path);
  o.image_scale = scale;
  o.image_opacity = opacity;
  o.position = "bottomRight";
  o.margin = 5;
  return o;
}

// The stamped image as the commands make it, in memory.
Image stamped_in_memory(Image base, const WatermarkOptions& o) {
  // Rebuilds the expected output from the overlay-level functions with the same options. The font
  // field is not passed on. The base is taken by value, so the caller's image is never touched.
  auto overlay = create_text_watermark(o.text_content, o.text_size, parse_color(o.text_color), o.text_opacity);
  EXPECT_TRUE(overlay);
  const auto pos = calculate_position(base.width, base.height, overlay->width, overlay->height, o.position, o.margin);
  apply_watermark(base, *overlay, pos.x, pos.y, 0);
  return base;
}

std::string name_of(const std::string& path) { return fs::path(path).filename().string(); }

// Only the lower-case extensions keep their format: .PNG and .WEBP fall through to JPEG. The
// output name is the stem, "_watermarked_", eight digits, an underscore, six digits and the chosen
// extension.
TEST_F(WatermarkCommand, ChoosesTheFormatByTheExactExtension) {
  struct Case {
    const char* input;
    OutputFormat write_as;
    const char* ext;
  };
  const Case cases[] = {
      {"photo.jpg", OutputFormat::Jpeg, "jpg"}, {"photo.jpeg", OutputFormat::Jpeg, "jpg"},
      {"icon.png", OutputFormat::Png, "png"},   {"shot.PNG", OutputFormat::Png, "jpg"},
      {"pic.webp", OutputFormat::WebP, "webp"}, {"pic.WEBP", OutputFormat::WebP, "jpg"},
  };
  // The folder does not exist beforehand; add_watermark has to create it.
  const fs::path out = root_ / "out";
  for (const auto& c : cases) {
    const fs::path input = root_ / c.input;
    write(pattern(64, 48), c.write_as, input);
    auto r = add_watermark(input.string(), out.string(), text_options());
    ASSERT_TRUE(r) << c.input << ": " << r.error();
    EXPECT_TRUE(r->success);
    const std::string stem = fs::path(c.input).stem().string();
    EXPECT_TRUE(
        std::regex_match(name_of(r->output_path), std::regex(stem + "_watermarked_[0-9]{8}_[0-9]{6}\\." + c.ext)))
        << r->output_path;
    EXPECT_EQ(fs::path(r->output_path).parent_path(), out);
    EXPECT_EQ(r->message, msg::fill(msg::kWatermarkAdded, r->output_path));
    const Image got = decode(r->output_path);
    EXPECT_EQ(got.width, 64u);
    EXPECT_EQ(got.height, 48u);
    fs::remove(r->output_path);  // two calls in one second name the same file
  }
}

TEST_F(WatermarkCommand, PngAndWebpKeepEveryPixelOfTheStampedImage) {
  // The comparison is byte-exact, so the WebP output must reproduce the stamped pixels losslessly
  // for memcmp to return zero.
  for (auto [name, format] : {std::pair{"icon.png", OutputFormat::Png}, std::pair{"icon.webp", OutputFormat::WebP}}) {
    const fs::path input = root_ / name;
    write(pattern(200, 60), format, input);
    const auto options = text_options();
    auto r = add_watermark(input.string(), (root_ / "out").string(), options);
    ASSERT_TRUE(r) << r.error();

    const Image want = stamped_in_memory(pattern(200, 60), options);
    const Image got = decode(r->output_path);
    ASSERT_EQ(got.type, PixelType::Rgba8) << name;
    ASSERT_EQ(got.pixels.size(), want.pixels.size());
    EXPECT_EQ(std::memcmp(got.pixels.data(), want.pixels.data(), want.pixels.size()), 0) << name;
    // The stamp is really there: the blend changed colour, never alpha.
    const Image input_px = pattern(200, 60);
    std::size_t changed = 0;
    // Pixels are checked one by one: alpha must equal the input's alpha, and the RGB bytes are
    // counted as changed when any of them differs. More than 100 changed pixels shows that glyphs
    // were really blended in.
    for (std::size_t i = 0; i < want.pixels.size(); i += 4) {
      ASSERT_EQ(got.pixels.data()[i + 3], input_px.pixels.data()[i + 3]);
      changed += std::memcmp(got.pixels.data() + i, input_px.pixels.data() + i, 3) != 0;
    }
    EXPECT_GT(changed, 100u) << name;
  }
}

// A file that cannot be opened yields an empty vector.
std::vector<std::uint8_t> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The payload of the first JPEG marker `code`, or empty.
std::vector<std::uint8_t> jpeg_segment(const std::vector<std::uint8_t>& f, std::uint8_t code) {
  // Starts after the two-byte start-of-image marker. Each segment is FF, a code byte and a
  // big-endian length that counts its own two bytes but not the marker. For example, FF E0 00 10
  // at i = 2 gives a payload of f[6..18) and the next marker at i = 20. The walk stops at the
  // first byte that is not 0xFF.
  std::size_t i = 2;
  while (i + 4 <= f.size() && f[i] == 0xFF) {
    const std::size_t len = (std::size_t{f[i + 2]} << 8) | f[i + 3];
    if (f[i + 1] == code) return {f.begin() + static_cast<long>(i + 4), f.begin() + static_cast<long>(i + 2 + len)};
    i += 2 + len;
  }
  return {};
}

TEST_F(WatermarkCommand, JpegOutputIsBaselineQuality90FromTheColoursWithAlphaDropped) {
  // Colour under alpha 0 must come out as it is, not composited on a background.
  const fs::path input = root_ / "clear.bmp.PNG";
  // The ".PNG" suffix is upper case, so although the file is written as PNG the output is a JPEG.
  // It also shows that only the last extension counts. The empty text stamps nothing, so the
  // colour under alpha 0 should survive within JPEG's loss.
  write(solid(48, 32, {200, 40, 40, 0}), OutputFormat::Png, input);
  auto r = add_watermark(input.string(), (root_ / "out").string(), text_options(""));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(fs::path(r->output_path).extension(), ".jpg");
  const Image got = decode(r->output_path);
  ASSERT_EQ(got.width, 48u);
  ASSERT_EQ(got.type, PixelType::Rgb8);
  // Samples the centre pixel (24, 16) of the three-byte RGB output.
  const std::uint8_t* p = got.pixels.data() + got.stride() * 16 + std::size_t{24} * 3;
  EXPECT_NEAR(p[0], 200, 3);
  EXPECT_NEAR(p[1], 40, 3);
  EXPECT_NEAR(p[2], 40, 3);

  const auto file = read_all(r->output_path);
  // In the SOF0 payload, byte 0 is the precision, bytes 1–4 are the height and width, byte 5 is
  // the component count, and the first component's id, sampling and table follow at bytes 6–8.
  const auto sof = jpeg_segment(file, 0xC0);  // baseline
  ASSERT_GE(sof.size(), 9u);
  EXPECT_EQ(sof[5], 3);     // three components
  EXPECT_EQ(sof[7], 0x22);  // luma sampled 2x2: 4:2:0
  // DQT byte 0 packs precision and table id; byte 1 is the DC entry. At quality 90 the libjpeg
  // scale is 200 - 2 * 90 = 20, so the standard DC value 16 becomes (16 * 20 + 50) / 100 = 3.
  const auto dqt = jpeg_segment(file, 0xDB);
  ASSERT_GE(dqt.size(), 2u);
  EXPECT_EQ(dqt[1], 3);  // luminance DC step of the standard table at quality 90
}

// The JPEG writer compresses row by row with the settings of TurboJPEG's
// tjCompress2 (RGBX, 4:2:0, quality 90): the same bytes.
TEST_F(WatermarkCommand, JpegBytesAreTurboJpegsForTheSamePixels) {
  // 37 x 23 and 1 x 1 do not fill whole 16 x 16 MCUs at 4:2:0, so edge padding must match too.
  for (auto [w, h] : {std::pair{64u, 48u}, std::pair{37u, 23u}, std::pair{1u, 1u}}) {
    const Image img = pattern(w, h);
    const fs::path path = root_ / "o.jpg";
    write(img, OutputFormat::Jpeg, path);
    tjhandle tj = tjInitCompress();
    ASSERT_NE(tj, nullptr);
    unsigned char* want = nullptr;
    unsigned long want_size = 0;
    // The pitch is the image stride, and TJPF_RGBX ignores the fourth byte, dropping alpha the
    // same way the writer does. tjCompress2 allocates want, which tjFree releases.
    ASSERT_EQ(tjCompress2(tj, img.pixels.data(), static_cast<int>(w), static_cast<int>(img.stride()),
                          static_cast<int>(h), TJPF_RGBX, &want, &want_size, TJSAMP_420, 90, 0),
              0);
    EXPECT_EQ(read_all(path), std::vector<std::uint8_t>(want, want + want_size)) << w << "x" << h;
    tjFree(want);
    tjDestroy(tj);
  }
}

TEST_F(WatermarkCommand, OtherInputTypesAreWrittenAs8BitRgbaPngOrJpeg) {
  struct Case {
    const char* name;
    PixelType type;
    const char* ext;
  };
  // PNG inputs of any colour type or depth stay PNG; GIF, BMP and TIFF inputs come out as JPEG.
  // Only the PNG cases are compared byte for byte.
  const Case cases[] = {
      {"grey.png", PixelType::Gray8, "png"},  {"greyalpha.png", PixelType::GrayA8, "png"},
      {"deep.png", PixelType::Rgba16, "png"}, {"still.gif", PixelType::Rgb8, "jpg"},
      {"old.bmp", PixelType::Rgba8, "jpg"},   {"scan.tiff", PixelType::Rgb16, "jpg"},
  };
  for (const auto& c : cases) {
    const fs::path input = fixtures::write(root_, c.name, c.type, 40, 30);
    auto r = add_watermark(input.string(), (root_ / "out").string(), text_options("x"));
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    ASSERT_EQ(fs::path(r->output_path).extension().string(), std::string(".") + c.ext) << c.name;
    const Image got = decode(r->output_path);
    ASSERT_EQ(got.width, 40u) << c.name;
    if (std::string_view(c.ext) == "png") {
      // Never the input's colour type or depth: the input as 8-bit RGBA,
      // stamped (rows are converted and stamped one at a time on the way to
      // the encoder, with the pixels of a whole converted copy).
      ASSERT_EQ(got.type, PixelType::Rgba8) << c.name;
      // The expected image assumes the fixture file holds fixtures::pattern at the same size and
      // type.
      auto rgba = to_rgba8(fixtures::pattern(40, 30, c.type));
      ASSERT_TRUE(rgba);
      const Image want = stamped_in_memory(std::move(*rgba), text_options("x"));
      ASSERT_EQ(got.pixels.size(), want.pixels.size());
      EXPECT_EQ(std::memcmp(got.pixels.data(), want.pixels.data(), want.pixels.size()), 0) << c.name;
    }
  }
}

TEST_F(WatermarkCommand, ImageOverlayIsScaledFadedAndPlaced) {
  const fs::path base = root_ / "base.png";
  const fs::path mark = root_ / "mark.png";
  write(solid(100, 80, {255, 255, 255, 255}), OutputFormat::Png, base);
  write(solid(40, 20, {255, 0, 0, 255}), OutputFormat::Png, mark);

  // Opacity 128 scales the overlay's alpha to 255 * 128 / 255 = 128. Red over white then keeps R
  // at about 255, allowing 254 for float rounding, and brings G and B to about 126.
  auto r = add_watermark(base.string(), (root_ / "out").string(), image_options(mark.string(), 50, 128));
  ASSERT_TRUE(r) << r.error();
  const Image got = decode(r->output_path);
  // 40 x 20 at 50 % is 20 x 10, at (100 - 20 - 5, 80 - 10 - 5) = (75, 65).
  for (std::uint32_t y = 0; y < 80; ++y) {
    for (std::uint32_t x = 0; x < 100; ++x) {
      const Px px = at(got, x, y);
      // Covers x from 75 to 94 and y from 65 to 74, which is the 20 x 10 scaled overlay.
      const bool inside = x >= 75 && x < 95 && y >= 65 && y < 75;
      if (!inside) {
        ASSERT_EQ(px, (Px{255, 255, 255, 255})) << x << "," << y;
      } else {
        // Red at alpha 128 over white: 255 * (1 - 128/255) = 126.99... for G and B.
        ASSERT_GE(px[0], 254) << x << "," << y;
        ASSERT_NEAR(px[1], 126, 1) << x << "," << y;
        ASSERT_NEAR(px[2], 126, 1) << x << "," << y;
        ASSERT_EQ(px[3], 255);
      }
    }
  }
}

TEST_F(WatermarkCommand, ImageOverlayAtScaleZeroChangesNothing) {
  const fs::path base = root_ / "base.png";
  const fs::path mark = root_ / "mark.png";
  write(pattern(30, 20), OutputFormat::Png, base);
  write(solid(40, 20, {255, 0, 0, 255}), OutputFormat::Png, mark);
  // Opacity is 255, so an unchanged output can only come from the zero scale, not from fading.
  auto r = add_watermark(base.string(), (root_ / "out").string(), image_options(mark.string(), 0, 255));
  ASSERT_TRUE(r) << r.error();
  const Image got = decode(r->output_path);
  const Image want = pattern(30, 20);
  ASSERT_EQ(got.pixels.size(), want.pixels.size());
  EXPECT_EQ(std::memcmp(got.pixels.data(), want.pixels.data(), want.pixels.size()), 0);
}

TEST_F(WatermarkCommand, FailuresBeforeWritingLeaveNothingOnDisk) {
  const fs::path base = root_ / "base.png";
  write(pattern(30, 20), OutputFormat::Png, base);
  const fs::path big = root_ / "big.jpg";
  // At 255 % this 3300 x 3300 overlay would be 8415 x 8415, about 283 million bytes as RGBA.
  write(solid(3300, 3300, {9, 9, 9, 255}), OutputFormat::Jpeg, big);
  const fs::path png_named_gif = root_ / "mark.gif";
  fs::copy_file(base, png_named_gif);
  // A truncated input and an overlay of random bytes.
  const auto whole = fixtures::read_file(base);
  const fs::path half = root_ / "half.png";
  fixtures::write_file(half, std::span(whole).first(whole.size() / 2));
  std::vector<std::uint8_t> noise(4096);
  std::uint32_t seed = 12345;
  // A fixed-seed linear congruential generator, taking the top byte of each step, so the noise is
  // the same on every run.
  for (auto& b : noise) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  const fs::path noise_png = root_ / "noise.png";
  fixtures::write_file(noise_png, noise);

  // "Text" is not "text", so the type comparison is case-sensitive and the image branch runs with
  // an empty path, which gives kWatermarkPathEmpty.
  WatermarkOptions capital_t = image_options("");
  capital_t.watermark_type = "Text";
  capital_t.text_content = "ignored";
  WatermarkOptions huge_text = text_options();
  // 100000 is above kMaxWatermarkTextSize. long_text passes the size check, but 20000 characters
  // at size 200 make the canvas too large.
  huge_text.text_size = 100000;
  WatermarkOptions long_text = text_options(std::string(20000, 'x'));
  long_text.text_size = 200;

  struct Case {
    const char* what;
    fs::path input;
    WatermarkOptions options;
    std::string error_starts;
  };
  const Case cases[] = {
      {"capital T selects the image overlay", base, capital_t, std::string(msg::kWatermarkPathEmpty)},
      {"missing input", root_ / "nope.png", text_options(), "无法打开图片: "},
      {"missing overlay file", base, image_options((root_ / "nope.png").string()), "无法打开水印图片: "},
      {"overlay of the wrong type", base, image_options(png_named_gif.string()), "无法打开水印图片: "},
      {"truncated input", half, text_options(), "无法打开图片: "},
      {"overlay of random bytes", base, image_options(noise_png.string()), "无法打开水印图片: "},
      {"text size over the limit", base, huge_text, "水印文字过大: "},
      {"text canvas over the limit", base, long_text, "水印过大: "},
      {"overlay at 255 % over the limit", base, image_options(big.string(), 255, 255), "水印过大: "},
  };
  const fs::path out = root_ / "out";
  // All cases share out, so a case that created the folder before failing would also break every
  // later case.
  for (const auto& c : cases) {
    auto r = add_watermark(c.input.string(), out.string(), c.options);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().rfind(c.error_starts, 0), 0u) << c.what << ": " << r.error();
    // Neither the output folder nor the TMPDIR fallback may exist after a failure, so folders must
    // only be made once the checks and decoding have passed.
    EXPECT_FALSE(fs::exists(out)) << c.what;
    EXPECT_FALSE(fs::exists(root_ / "vantorel")) << c.what;
  }
}

TEST_F(WatermarkCommand, EmptyOutputFolderMeansTheTemporaryFallback) {
  const fs::path base = root_ / "base.png";
  write(pattern(30, 20), OutputFormat::Png, base);
  // An empty output folder falls back to TMPDIR/vantorel/output, which SetUp has pointed inside
  // root_.
  auto r = add_watermark(base.string(), "", text_options());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fs::path(r->output_path).parent_path(), root_ / "vantorel" / "output");
  EXPECT_TRUE(fs::is_regular_file(r->output_path));
}

TEST_F(WatermarkCommand, AFolderThatCannotBeMadeFallsBackSilently) {
  const fs::path base = root_ / "base.png";
  write(pattern(30, 20), OutputFormat::Png, base);
  // The path lies below a regular file, so creating the folder has to fail.
  const fs::path blocked = base / "below-a-file";
  // Both streams are captured, so any message printed on the way to the fallback would fail the
  // test.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  auto r = add_watermark(base.string(), blocked.string(), text_options());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fs::path(r->output_path).parent_path(), root_ / "vantorel" / "output");
}

CompressOptions png_at_width(std::uint32_t width) {
  CompressOptions o;
  o.quality = 80;
  // Quality 80 and width 60 show up as Q80_w60 in the compressed file's name.
  o.width = width;
  o.format = "png";
  o.resize_algorithm = "lanczos3";
  return o;
}

TEST_F(WatermarkCommand, CompressWithWatermarkLeavesBothFiles) {
  const fs::path input = root_ / "photo.jpg";
  write(pattern(120, 90), OutputFormat::Jpeg, input);
  const fs::path out = root_ / "out";

  auto r = compress_with_watermark(input.string(), out.string(), png_at_width(60), text_options("W"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->success);
  // compressed_size is reported for output_path, which is the stamped file rather than the
  // intermediate compressed one.
  EXPECT_EQ(r->original_size, fs::file_size(input));
  EXPECT_EQ(r->compressed_size, fs::file_size(r->output_path));
  EXPECT_EQ(r->message, msg::fill(msg::kWatermarkAdded, r->output_path));

  const std::string stamped = name_of(r->output_path);
  std::smatch m;
  // The stamped name is the compressed name, capture group 1, followed by its own "_watermarked_"
  // suffix and digits.
  ASSERT_TRUE(
      std::regex_match(stamped, m, std::regex("(photo_[0-9]{8}_[0-9]{6}_Q80_w60)_watermarked_[0-9]{8}_[0-9]{6}\\.png")))
      << stamped;
  // The compressed PNG must remain beside the stamped one.
  EXPECT_TRUE(fs::is_regular_file(out / (m[1].str() + ".png")));
  EXPECT_EQ(decode(r->output_path).width, 60u);
}

TEST_F(WatermarkCommand, CompressWithWatermarkKeepsTheCompressedFileWhenTheStampFails) {
  const fs::path input = root_ / "photo.jpg";
  write(pattern(40, 30), OutputFormat::Jpeg, input);
  const fs::path out = root_ / "out";
  WatermarkOptions no_path = image_options("");
  // Compression succeeds, then the image overlay with an empty path fails with exactly
  // kWatermarkPathEmpty.
  auto r = compress_with_watermark(input.string(), out.string(), png_at_width(20), no_path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), msg::kWatermarkPathEmpty);
  std::size_t files = 0;
  // The compressed PNG is the only file left, and none carries "watermarked" in its name.
  for (const auto& e : fs::directory_iterator(out)) {
    ++files;
    EXPECT_EQ(e.path().extension(), ".png");
    EXPECT_EQ(e.path().filename().string().find("watermarked"), std::string::npos);
  }
  EXPECT_EQ(files, 1u);
}

// A rendered Chinese and Latin line over white, against the picture in
// tests/data. The picture made now is left in the build folder to look at.
TEST(WatermarkGolden, ChineseAndLatinLineMatchesThePicture) {
  // "#1a4fd0" parses to (26, 79, 208) and is drawn at opacity 230.
  auto canvas = create_text_watermark("\xe6\xb0\xb4\xe5\x8d\xb0 Watermark 2025", 32, parse_color("#1a4fd0"), 230);
  ASSERT_TRUE(canvas) << canvas.error();
  Image base = solid(canvas->width, canvas->height, {255, 255, 255, 255});
  apply_watermark(base, *canvas, 0, 0, 0);
  // The picture is written to the working directory for inspection, before it is compared.
  write(base, OutputFormat::Png, fs::current_path() / "watermark_text_actual.png");

  const Image want = decode(fs::path(VANTOREL_TEST_DATA_DIR) / "watermark_text.png");
  ASSERT_EQ(want.width, base.width);
  ASSERT_EQ(want.height, base.height);
  ASSERT_EQ(want.type, PixelType::Rgba8);
  // Rasterisers differ by a few levels at the edges between releases; a
  // missing or shifted glyph moves whole pixels by far more.
  std::uint64_t total = 0;
  int worst = 0;
  for (std::size_t i = 0; i < want.pixels.size(); ++i) {
    // Alpha is 255 in both images, so a quarter of the bytes always differ by 0. A mean of 0.5
    // over all bytes therefore allows about 0.67 over the colour bytes.
    const int d = std::abs(int{want.pixels.data()[i]} - int{base.pixels.data()[i]});
    total += static_cast<std::uint64_t>(d);
    worst = std::max(worst, d);
  }
  EXPECT_LE(worst, 48);
  EXPECT_LE(static_cast<double>(total) / static_cast<double>(want.pixels.size()), 0.5);
}

}  // namespace
}  // namespace vantorel
