// decode_image over every format: the right size, type and pixels for every
// form the fixture generator writes, the extension rules, and failure (never
// a crash or a hang) on damaged, cut, empty, random and mislabelled input.
#include "engine/decode.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <random>
#include <set>
#include <sys/stat.h>
#include <system_error>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/convert.hpp"
#include "engine/fixtures.hpp"
#include "messages.hpp"

namespace vantorel {
namespace {

using fixtures::Variant;
using ::testing::HasSubstr;

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kWidth = 13;  // odd sizes: partial blocks, tiles, padded rows
constexpr std::uint32_t kHeight = 7;

std::expected<Image, std::string> decode(std::string_view extension, const Bytes& bytes) {
  return decode_image_bytes(extension, bytes);
}

bool uses_few_colours(const fixtures::Case& c) {
  return c.format == "gif" || c.format == "pbm" || c.variant == Variant::Palette || c.variant == Variant::Bitmap;
}

Image written_image(const fixtures::Case& c, std::uint32_t w, std::uint32_t h) {
  if (!c.lossless) return fixtures::gradient(w, h, c.written);
  return uses_few_colours(c) ? fixtures::pattern_few_colours(w, h, c.written) : fixtures::pattern(w, h, c.written);
}

Bytes bytes_of(const fixtures::Case& c, std::uint32_t w = kWidth, std::uint32_t h = kHeight) {
  return fixtures::encode(c.format, written_image(c, w, h), c.variant);
}

// The written image in the decoded type, for exact comparison.
Image expected_image(const fixtures::Case& c, const Image& written) {
  if (c.written == c.decoded) {
    auto copy = Image::create(written.width, written.height, written.type);
    std::memcpy(copy->pixels.data(), written.pixels.data(), written.pixels.size());
    return std::move(*copy);
  }
  EXPECT_EQ(c.decoded, PixelType::Rgba8) << "no conversion to compare " << fixtures::describe(c);
  return std::move(*to_rgba8(written));
}

bool same_pixels(const Image& a, const Image& b) {
  return a.width == b.width && a.height == b.height && a.type == b.type &&
         std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size()) == 0;
}

// Mean absolute difference of two images after conversion to RGBA8.
double mean_difference(const Image& a, const Image& b) {
  const Image x = std::move(*to_rgba8(a)), y = std::move(*to_rgba8(b));
  double sum = 0;
  for (std::size_t i = 0; i < x.pixels.size(); ++i) sum += std::abs(int{x.pixels.data()[i]} - int{y.pixels.data()[i]});
  return sum / static_cast<double>(x.pixels.size());
}

TEST(Decode, EveryFormatGivesItsSizeTypeAndPixels) {
  for (const auto& c : fixtures::cases()) {
    SCOPED_TRACE(fixtures::describe(c));
    const Image written = written_image(c, kWidth, kHeight);
    auto image = decode(c.format, fixtures::encode(c.format, written, c.variant));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, kWidth);
    EXPECT_EQ(image->height, kHeight);
    EXPECT_EQ(image->type, c.decoded);
    EXPECT_EQ(image->pixels.size(), image->byte_size());
    if (c.lossless) {
      EXPECT_TRUE(same_pixels(*image, expected_image(c, written)));
    } else {
      EXPECT_LT(mean_difference(*image, written), 12.0);
    }
  }
}

TEST(Decode, LargerImagesDecodeToo) {
  // Sizes past one strip, tile, block row and RLE run.
  for (const auto& c : fixtures::cases()) {
    if (!c.lossless) continue;
    SCOPED_TRACE(fixtures::describe(c));
    const Image written = written_image(c, 301, 67);
    auto image = decode(c.format, fixtures::encode(c.format, written, c.variant));
    ASSERT_TRUE(image) << image.error();
    EXPECT_TRUE(same_pixels(*image, expected_image(c, written)));
  }
}

TEST(Decode, FromAFileWithTheExtensionInAnyCase) {
  fixtures::TempDir dir;
  struct Named {
    std::string_view name;
    PixelType type;
    PixelType decoded;
  };
  for (const auto& [name, type, decoded] :
       {Named{"a.JPG", PixelType::Rgb8, PixelType::Rgb8}, Named{"b.Jpeg", PixelType::Gray8, PixelType::Gray8},
        Named{"c.PNG", PixelType::Rgba16, PixelType::Rgba16}, Named{"d.TiFf", PixelType::Rgb8, PixelType::Rgb8},
        Named{"e.WEBP", PixelType::Rgba8, PixelType::Rgba8}, Named{"f.Ff", PixelType::Rgba16, PixelType::Rgba16},
        Named{"g.PAM", PixelType::GrayA8, PixelType::GrayA8}, Named{"h.QOI", PixelType::Rgb8, PixelType::Rgb8},
        Named{"i.photo.bmp", PixelType::Rgb8, PixelType::Rgb8}}) {
    SCOPED_TRACE(name);
    const auto path = fixtures::write(dir.path(), name, type, 9, 4);
    auto image = decode_image(path);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 9u);
    EXPECT_EQ(image->height, 4u);
    EXPECT_EQ(image->type, decoded);
  }
}

TEST(Decode, ExtensionsWithoutADecoderFail) {
  const Bytes png = fixtures::make("png", PixelType::Rgb8, 4, 4);
  EXPECT_EQ(decode("avif", png).error(), "unsupported image format: avif");
  EXPECT_EQ(decode("AVIF", png).error(), "unsupported image format: AVIF");
  for (std::string_view ext : {"heic", "jpg2", "pn", "txt", "jpeg ", ".png", "svg", "psd"}) {
    SCOPED_TRACE(ext);
    auto image = decode(ext, png);
    ASSERT_FALSE(image);
    EXPECT_THAT(image.error(), HasSubstr("unsupported image format"));
  }
  EXPECT_EQ(decode("", png).error(), msg::kNoExtension);

  fixtures::TempDir dir;
  for (std::string_view name : {"noext", "trailing.", ".png", "photo.png.avif"}) {
    SCOPED_TRACE(name);
    fixtures::write_file(dir.path() / name, png);
    auto image = decode_image(dir.path() / name);
    ASSERT_FALSE(image);
    EXPECT_THAT(image.error(), HasSubstr("unsupported image format"));
  }
}

TEST(Decode, FilesThatCannotBeReadGiveTheSystemsReason) {
  fixtures::TempDir dir;
  EXPECT_EQ(decode_image(dir.path() / "missing.png").error(), std::generic_category().message(ENOENT));
  std::filesystem::create_directory(dir.path() / "folder.png");
  EXPECT_EQ(decode_image(dir.path() / "folder.png").error(), std::generic_category().message(EISDIR));
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.png").c_str(), 0600), 0);
  EXPECT_EQ(decode_image(dir.path() / "pipe.png").error(), msg::kNotRegularFile);  // and does not wait for a writer
  fixtures::write_file(dir.path() / "empty.jpg", {});
  auto empty = decode_image(dir.path() / "empty.jpg");
  ASSERT_FALSE(empty);
  EXPECT_FALSE(empty.error().empty());
}

TEST(Decode, LargeFilesAreReadWhole) {
  // A file of many read pieces, larger than any photo.
  constexpr std::uint32_t kSide = 8300;  // 68.9 MB of grey samples
  std::string header = fmt::format("P5 {} {} 255\n", kSide, kSide);
  Bytes bytes(header.begin(), header.end());
  bytes.resize(header.size() + std::size_t{kSide} * kSide);
  for (std::size_t i = header.size(); i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  fixtures::TempDir dir;
  fixtures::write_file(dir.path() / "large.pgm", bytes);
  auto image = decode_image(dir.path() / "large.pgm");
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->byte_size(), bytes.size() - header.size());
  EXPECT_EQ(std::memcmp(image->pixels.data(), bytes.data() + header.size(), image->byte_size()), 0);
}

// One extension per decoder (the others of a family share it).
const std::vector<std::string_view>& decoder_extensions() {
  static const std::vector<std::string_view> kExtensions = {"jpg", "png", "gif", "webp", "tif", "tga", "dds",
                                                            "bmp", "ico", "hdr", "exr",  "pnm", "qoi", "ff"};
  return kExtensions;
}

std::string_view decoder_of(std::string_view format) {
  if (format == "jpeg" || format == "jfif") return "jpg";
  if (format == "apng") return "png";
  if (format == "tiff") return "tif";
  if (format == "pbm" || format == "pgm" || format == "ppm" || format == "pam") return "pnm";
  return format;
}

TEST(Decode, ContentOfAnotherFormatFails) {
  std::set<std::string_view> seen;
  for (const auto& c : fixtures::cases()) {
    if (!seen.insert(decoder_of(c.format)).second) continue;  // one file per decoder is enough
    const Bytes bytes = bytes_of(c);
    for (std::string_view ext : decoder_extensions()) {
      if (ext == decoder_of(c.format)) continue;
      SCOPED_TRACE(fmt::format("{} data named .{}", c.format, ext));
      auto image = decode(ext, bytes);
      ASSERT_FALSE(image);
      EXPECT_FALSE(image.error().empty());
    }
  }
}

TEST(Decode, EmptyInputFailsForEveryDecoder) {
  for (std::string_view ext : decoder_extensions()) {
    SCOPED_TRACE(ext);
    auto image = decode(ext, {});
    ASSERT_FALSE(image);
    EXPECT_FALSE(image.error().empty());
  }
}

// A cut file either fails, or decodes to exactly what the whole file gives
// (only bytes the decoder does not need were cut, such as PNG's end chunk
// or later animation frames). Never a crash, and never made-up pixels.
TEST(Decode, CutFilesFailOrLoseNothing) {
  for (const auto& c : fixtures::cases()) {
    SCOPED_TRACE(fixtures::describe(c));
    const Bytes bytes = bytes_of(c, 24, 17);
    auto whole = decode(c.format, bytes);
    ASSERT_TRUE(whole) << whole.error();
    std::vector<std::size_t> cuts;
    for (std::size_t n = 0; n < std::min<std::size_t>(bytes.size(), 200); ++n) cuts.push_back(n);
    for (std::size_t i = 1; i < 100; ++i) cuts.push_back(bytes.size() * i / 100);
    for (std::size_t n = bytes.size() > 16 ? bytes.size() - 16 : 0; n < bytes.size(); ++n) cuts.push_back(n);
    // Plain Netpbm has no end mark: a cut inside the last number leaves a
    // shorter number that is still valid.
    const std::size_t ambiguous = c.variant == Variant::Ascii ? bytes.size() - 8 : bytes.size();
    for (const std::size_t n : cuts) {
      auto cut = decode_image_bytes(c.format, std::span(bytes.data(), n));
      if (cut && n < ambiguous) {
        EXPECT_TRUE(same_pixels(*cut, *whole)) << "cut at " << n << " of " << bytes.size();
      } else if (!cut) {
        EXPECT_FALSE(cut.error().empty());
      }
    }
    if (c.variant != Variant::Animated) {  // there the first frame may fit in a quarter
      EXPECT_FALSE(decode_image_bytes(c.format, std::span(bytes.data(), bytes.size() / 4))) << "cut to a quarter";
    }
  }
}

TEST(Decode, DamagedFilesNeverCrash) {
  // Bytes of valid files overwritten at random: parsers meet every field
  // with wrong values. Success is allowed, a crash or a hang is not.
  std::mt19937 random(1234);
  for (const auto& c : fixtures::cases()) {
    SCOPED_TRACE(fixtures::describe(c));
    const Bytes original = bytes_of(c, 24, 17);
    for (int round = 0; round < 60; ++round) {
      Bytes damaged = original;
      const int flips = 1 + static_cast<int>(random() % 8);
      for (int i = 0; i < flips; ++i) {
        // Mostly the header, where the fields are.
        const std::size_t limit = random() % 2 ? std::min<std::size_t>(damaged.size(), 64) : damaged.size();
        damaged[random() % limit] = static_cast<std::uint8_t>(random());
      }
      auto image = decode(c.format, damaged);
      if (image) {
        EXPECT_EQ(image->pixels.size(), image->byte_size());
      }
    }
  }
}

TEST(Decode, RandomBytesFail) {
  std::mt19937 random(99);
  for (std::string_view ext : decoder_extensions()) {
    SCOPED_TRACE(ext);
    for (int round = 0; round < 100; ++round) {
      Bytes noise(random() % 2048);
      for (auto& b : noise) b = static_cast<std::uint8_t>(random());
      EXPECT_FALSE(decode(ext, noise));
    }
  }
}

}  // namespace
}  // namespace vantorel
