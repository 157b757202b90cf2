// What particular decoders do beyond giving the pattern back: canvas
// composition, sample scaling, block colours, header rules, and the memory
// limit checked from the header.
#include <algorithm>
#include <array>
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/convert.hpp"
#include "engine/decode.hpp"
#include "engine/fixtures.hpp"
#include "messages.hpp"

namespace vantorel {
namespace {

using fixtures::Variant;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

// The bytes of the text without any terminator.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
// Takes the left side by value and appends, so chained + builds a file from left to right.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Returns an empty Image on failure, after recording it, so later checks fail instead of
// dereferencing an error.
Image decoded(std::string_view ext, const Bytes& bytes) {
  auto image = decode_image_bytes(ext, bytes);
  EXPECT_TRUE(image) << image.error();
  if (!image) return {};
  return std::move(*image);
}

// Flattens samples in row-major, channel-interleaved order. Index i is pixel i / channels, so with
// width 3 and 3 channels, i = 7 is pixel 2, channel 1, at (2, 0).
std::vector<int> samples_of(const Image& image) {
  std::vector<int> out;
  const std::size_t n = std::size_t{image.width} * image.height * channel_count(image.type);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t pixel = static_cast<std::uint32_t>(i / channel_count(image.type));
    out.push_back(static_cast<int>(fixtures::sample(image, pixel % image.width, pixel / image.width,
                                                    static_cast<unsigned>(i % channel_count(image.type)))));
  }
  return out;
}

// Appends the low byte first. set_be and set_le instead overwrite bytes at an offset and never
// grow the buffer.
void put_le(Bytes& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void set_be(Bytes& b, std::size_t at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - i)));
}
void set_le(Bytes& b, std::size_t at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// ---- GIF ----

TEST(DecodeGif, FirstFrameIsPlacedOnTheLogicalScreen) {
  const Image frame = fixtures::pattern_few_colours(6, 4, PixelType::Rgba8);
  // The frame is expected one pixel right and down on a screen one pixel larger each way, with row
  // 0 and column 0 all zero, alpha included.
  const Image image = decoded("gif", fixtures::encode("gif", frame, Variant::Offset));
  ASSERT_EQ(image.width, 7u);
  ASSERT_EQ(image.height, 5u);
  for (std::uint32_t y = 0; y < 5; ++y) {
    for (std::uint32_t x = 0; x < 7; ++x) {
      for (unsigned c = 0; c < 4; ++c) {
        const double want = x == 0 || y == 0 ? 0.0 : fixtures::sample(frame, x - 1, y - 1, c);
        EXPECT_EQ(fixtures::sample(image, x, y, c), want) << x << "," << y << " channel " << c;
      }
    }
  }
}

TEST(DecodeGif, AFirstFrameBeyondTheScreenGrowsTheCanvas) {
  Bytes bytes = fixtures::make("gif", PixelType::Rgb8, 6, 4);
  set_le(bytes, 6, 2, 2);  // logical screen 2 x 1
  set_le(bytes, 8, 1, 2);
  // The canvas takes the frame's 6x4 size rather than the smaller declared screen.
  const Image image = decoded("gif", bytes);
  EXPECT_EQ(image.width, 6u);
  EXPECT_EQ(image.height, 4u);
}

// ---- JPEG ----

TEST(DecodeJpeg, HarmlessDamageDecodes) {
  const Bytes jpeg = fixtures::make("jpg", PixelType::Rgb8, 32, 16);
  // Stray bytes before the end marker: libjpeg warns and decodes the image.
  Bytes stray = jpeg;
  // The junk goes just before the last two bytes, the end marker.
  stray.insert(stray.end() - 2, {0x12, 0x34, 0x56});
  EXPECT_TRUE(decode_image_bytes("jpg", stray));
}

// Where each marker `code` begins (0xFF and the code). The fixtures' files
// hold no metadata that could contain the pair.
std::vector<std::size_t> markers(const Bytes& jpeg, std::uint8_t code) {
  std::vector<std::size_t> at;
  // The i + 1 bound keeps the pair in range, so a lone 0xFF as the last byte is never counted.
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == code) at.push_back(i);
  }
  return at;
}

// A file that lacks only its end marker holds all of its image and decodes
// to exactly the whole file's pixels; one cut anywhere in its image data
// (inside a scan, before a restart marker, between scans of a progressive
// or multi-scan file) fails instead of being filled with made-up grey.
TEST(DecodeJpeg, AFileLackingOnlyItsEndMarkerDecodesButACutImageFails) {
  struct Form {
    PixelType type;
    Variant variant;
  };
  const Form forms[] = {{PixelType::Rgb8, Variant::Plain},       {PixelType::Gray8, Variant::Plain},
                        {PixelType::Rgb8, Variant::Progressive}, {PixelType::Rgb8, Variant::Cmyk},
                        {PixelType::Rgb8, Variant::Subsampled},  {PixelType::Rgb8, Variant::SeparateScans}};
  for (const auto& [type, variant] : forms) {
    const Bytes jpeg = fixtures::encode("jpg", fixtures::gradient(45, 37, type), variant);
    SCOPED_TRACE(fixtures::describe({"jpg", type, variant, type, false}));
    // A single end marker, in the last two bytes, is the precondition that makes the cut positions
    // meaningful.
    ASSERT_EQ(markers(jpeg, 0xD9), std::vector<std::size_t>{jpeg.size() - 2});
    const Image whole = decoded("jpg", jpeg);

    // Dropping the whole marker and keeping only its 0xFF must both decode to the whole file's
    // samples.
    for (const std::size_t keep : {jpeg.size() - 2, jpeg.size() - 1}) {
      auto image = decode_image_bytes("jpg", std::span(jpeg.data(), keep));
      ASSERT_TRUE(image) << "cut to " << keep << ": " << image.error();
      EXPECT_EQ(samples_of(*image), samples_of(whole)) << "cut to " << keep;
    }

    const auto scans = markers(jpeg, 0xDA);
    ASSERT_FALSE(scans.empty());
    // The cuts are three bytes before the end (inside the last scan), midway through the last
    // scan, the start of each later scan, and each restart marker.
    std::vector<std::size_t> cuts{jpeg.size() - 3, (scans.back() + jpeg.size()) / 2};
    cuts.insert(cuts.end(), scans.begin() + 1, scans.end());  // before every scan but the first
    for (std::uint8_t rst = 0xD0; rst <= 0xD7; ++rst) {
      for (const std::size_t at : markers(jpeg, rst)) cuts.push_back(at);
    }
    // These checks make sure the variants really produce several scans and restart markers, so the
    // cut list is not trivially short.
    if (variant == Variant::Progressive || variant == Variant::SeparateScans) {
      EXPECT_GE(scans.size(), 3u);
    }
    if (variant == Variant::Subsampled) {
      EXPECT_GE(cuts.size(), 4u) << "restart markers";
    }
    for (const std::size_t keep : cuts) {
      auto image = decode_image_bytes("jpg", std::span(jpeg.data(), keep));
      ASSERT_FALSE(image) << "cut to " << keep << " of " << jpeg.size();
      EXPECT_EQ(image.error(), "truncated JPEG data") << "cut to " << keep;
    }
  }
}

TEST(DecodeJpeg, ExifOrientationIsNotApplied) {
  const Image image = decoded("jpg", fixtures::make("jpg", PixelType::Rgb8, 30, 10, Variant::ExifRotated));
  EXPECT_EQ(image.width, 30u);
  EXPECT_EQ(image.height, 10u);
}

// ---- PNG ----

TEST(DecodePng, SixteenBitSamplesAreKeptInNativeOrder) {
  const Image written = fixtures::pattern(3, 2, PixelType::Rgb16);
  const Image image = decoded("png", fixtures::encode("png", written));
  ASSERT_EQ(image.type, PixelType::Rgb16);
  EXPECT_EQ(samples_of(image), samples_of(written));
}

// ---- Netpbm ----

TEST(DecodePnm, HeadersAndSamples) {
  struct Case {
    std::string_view name;
    Bytes bytes;
    PixelType type;
    std::uint32_t width, height;
    std::vector<int> samples;
  };
  // Traced: maxval 15 maps 7 to 7 * 255 / 15 = 119, and maxval 1000 maps 500 to 32767.5, which
  // rounds to 32768. In P1 and P4 a 1 bit is black (0). P4 rows of 10 bits take 2 bytes, so 0x00
  // 0xC0 makes the last two pixels of row 2 black.
  const Case cases[] = {
      {"maxval 15 scales to 8 bits", text("P5 3 1 15\n") + Bytes{0, 15, 7}, PixelType::Gray8, 3, 1, {0, 255, 119}},
      {"maxval 1000 scales to 16 bits",
       text("P5 2 1 1000\n") + Bytes{0x01, 0xF4, 0x03, 0xE8},
       PixelType::Gray16,
       2,
       1,
       {32768, 65535}},
      {"maxval 255 is copied", text("P6 1 1 255\n") + Bytes{1, 2, 3}, PixelType::Rgb8, 1, 1, {1, 2, 3}},
      {"comments between fields",
       text("P2\n# made by hand\n2 # width\n1\n# maxval next\n1000\n0 1000\n"),
       PixelType::Gray16,
       2,
       1,
       {0, 65535}},
      {"plain bitmap without separators", text("P1\n3 1\n101"), PixelType::Gray8, 3, 1, {0, 255, 0}},
      {"raw bitmap rows padded to bytes",
       text("P4 10 2\n") + Bytes{0x80, 0x40, 0x00, 0xC0},
       PixelType::Gray8,
       10,
       2,
       {0, 255, 255, 255, 255, 255, 255, 255, 255, 0, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0}},
      {"PAM without a tuple type takes the depth",
       text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n") + Bytes{4, 5, 6},
       PixelType::Rgb8,
       1,
       1,
       {4, 5, 6}},
      {"PAM black and white: 1 is white",
       text("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n") + Bytes{0, 1},
       PixelType::Gray8,
       2,
       1,
       {0, 255}},
      {"PAM grey and alpha at 16 bits",
       text("P7\n#c\n\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n") +
           Bytes{0x12, 0x34, 0xAB, 0xCD},
       PixelType::GrayA16,
       1,
       1,
       {0x1234, 0xABCD}},
      {"only the first image counts",
       text("P5 1 1 255\n") + Bytes{9} + text("P5 1 1 255\n") + Bytes{7},
       PixelType::Gray8,
       1,
       1,
       {9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses the extension "pnm"; the magic number picks the variant.
    const Image image = decoded("pnm", c.bytes);
    EXPECT_EQ(image.type, c.type);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(samples_of(image), c.samples);
  }
}

TEST(DecodePnm, MalformedFilesFail) {
  const std::pair<std::string_view, Bytes> cases[] = {
      {"sample above maxval", text("P5 1 1 15\n") + Bytes{16}},
      {"plain sample above maxval", text("P2 1 1 15\n16\n")},
      {"maxval 0", text("P5 1 1 0\n") + Bytes{0}},
      {"maxval above 65535", text("P5 1 1 65536\n") + Bytes{0, 0}},
      {"no separator before the raster", text("P5 1 1 255")},
      {"missing raster", text("P6 2 2 255\n") + Bytes{1, 2, 3}},
      {"zero width", text("P5 0 1 255\n")},
      {"width overflow", text("P5 99999999999 1 255\n")},
      {"letters in a plain raster", text("P2 2 1 255\n1 x\n")},
      {"comment in a plain raster", text("P2 2 1 255\n1 # no\n2\n")},
      {"plain bitmap digit 2", text("P1 2 1\n12")},
      {"unknown magic", text("P8 1 1 255\n") + Bytes{0}},
      {"PAM depth beyond 4", text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n") + Bytes(5, 0)},
      {"PAM tuple type and depth disagree",
       text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n") + Bytes(4, 0)},
      {"PAM unknown tuple type",
       text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n") + Bytes(1, 0)},
      {"PAM unknown key", text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nCOLOUR 1\nENDHDR\n") + Bytes(1, 0)},
      {"PAM without ENDHDR", text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n")},
      {"PAM without MAXVAL", text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nENDHDR\n") + Bytes(1, 0)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    // The files are P5, P2, P1 and P7 under a "ppm" extension, so the decoder goes by the magic
    // number and every failure must mention PNM.
    auto image = decode_image_bytes("ppm", bytes);
    ASSERT_FALSE(image);
    EXPECT_THAT(image.error(), HasSubstr("PNM"));
  }
}

// ---- DDS ----

Bytes dds_header(std::uint32_t width, std::uint32_t height, std::string_view fourcc) {
  // Builds a 128-byte header: magic, size 124, flags, height before width, zeroed fields, then a
  // pixel-format block of size 32 whose 0x4 flag marks the fourcc that follows.
  Bytes out = text("DDS ");
  put_le(out, 124, 4);
  put_le(out, 0x81007, 4);
  put_le(out, height, 4);
  put_le(out, width, 4);
  out.resize(out.size() + 12 + 44, 0);
  put_le(out, 32, 4);
  put_le(out, 0x4, 4);
  out.insert(out.end(), fourcc.begin(), fourcc.end());
  out.resize(out.size() + 20 + 20, 0);
  return out;
}

TEST(DecodeDds, BlockColoursAndAlpha) {
  // DXT1, four-colour mode: red, blue and the two thirds between them.
  const Bytes four = dds_header(4, 1, "DXT1") + Bytes{0x00, 0xF8, 0x1F, 0x00, 0b11100100, 0, 0, 0};
  // The index byte 0b11100100 gives pixels 0 to 3 the indices 0, 1, 2 and 3, taking two bits each
  // from the low end. Index 2 is (2 * red + blue) / 3 = (170, 0, 85).
  EXPECT_EQ(samples_of(decoded("dds", four)),
            (std::vector<int>{255, 0, 0, 255, 0, 0, 255, 255, 170, 0, 85, 255, 85, 0, 170, 255}));
  // DXT1, three-colour mode (colour 0 <= colour 1): index 3 is transparent.
  const Bytes three = dds_header(4, 1, "DXT1") + Bytes{0x1F, 0x00, 0x00, 0xF8, 0b11100100, 0, 0, 0};
  // Index 2 is here the midpoint of the two colours, 128 on each side.
  EXPECT_EQ(samples_of(decoded("dds", three)),
            (std::vector<int>{0, 0, 255, 255, 255, 0, 0, 255, 128, 0, 128, 255, 0, 0, 0, 0}));
  // DXT5: eight-step alpha ramp when alpha 0 > alpha 1, six steps plus 0
  // and 255 otherwise; the colour block never has a transparent entry.
  const Bytes colour = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};  // all red
  // The alpha indices take 3 bits each, low bits first, across bytes. Pixel 2 takes "10" from the
  // first byte and a 0 from the next, giving index 2 = 6 * 255 / 7 = 219. Index 7 = 255 / 7 = 36.
  const Bytes ramp = dds_header(4, 1, "DXT5") + Bytes{255, 0, 0b10'001'000, 0b0000'1110, 0, 0, 0, 0} + colour;
  const std::vector<int> alphas = {255, 0, 219, 36};  // indices 0, 1, 2, 7
  const Image a = decoded("dds", ramp);
  for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(fixtures::sample(a, x, 0, 3), alphas[x]) << x;
  // With alpha 0 <= alpha 1, index 6 is 0 and index 7 is 255. Index 2 is (4 * 0 + 250) / 5 = 50.
  const Bytes six = dds_header(4, 1, "DXT5") + Bytes{0, 250, 0b11'000'110, 0b0000'0101, 0, 0, 0, 0} + colour;
  const std::vector<int> six_alphas = {0, 0, 255, 50};  // indices 6 (0), 0, 7 (255), 2
  const Image b = decoded("dds", six);
  for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(fixtures::sample(b, x, 0, 3), six_alphas[x]) << x;
}

TEST(DecodeDds, OtherFormatsAreRefusedByName) {
  // The refusal names the fourcc it found.
  auto image = decode_image_bytes("dds", dds_header(4, 4, "DX10") + Bytes(200, 0));
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "unsupported DDS pixel format: DX10");
}

// ---- ICO ----

TEST(DecodeIco, ABitmapEntryWithoutAlphaTakesTheMask) {
  Image image = fixtures::pattern(5, 3, PixelType::Rgba8);
  // Every alpha byte is zeroed, so an output of 255 can only come from the mask.
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels.data()[i] = 0;
  const Image out = decoded("ico", fixtures::encode("ico", image, Variant::BmpEntries));
  ASSERT_EQ(out.type, PixelType::Rgba8);
  for (std::uint32_t x = 0; x < 5; ++x) {
    EXPECT_EQ(fixtures::sample(out, x, 1, 3), 255);  // the written mask is all opaque
    EXPECT_EQ(fixtures::sample(out, x, 1, 0), fixtures::sample(image, x, 1, 0));
  }
}

// ---- BMP ----

TEST(DecodeBmp, TopDownRowsComeOutInOrder) {
  const Bytes bottom_up = fixtures::make("bmp", PixelType::Rgb8, 5, 3);
  Bytes top_down = bottom_up;
  // Offset 22 is the height field of the info header; -3 marks rows as stored top-down. The same
  // bytes then read in reverse row order.
  set_le(top_down, 22, static_cast<std::uint32_t>(-3), 4);
  const Image a = decoded("bmp", bottom_up), b = decoded("bmp", top_down);
  ASSERT_EQ(b.height, 3u);
  for (std::uint32_t y = 0; y < 3; ++y) {
    EXPECT_EQ(std::memcmp(a.pixels.data() + y * a.stride(), b.pixels.data() + (2 - y) * b.stride(), a.stride()), 0);
  }
}

// A palette BMP with three palette entries: run-length encoded (BI_RLE8 or
// BI_RLE4) unless `compression` says 0, and its pixels starting right after
// the palette unless `offset` says where.
Bytes palette_bmp(std::int32_t width, std::int32_t height, std::uint16_t bits, const Bytes& body,
                  std::uint32_t compression, std::uint32_t offset = 0) {
  // Info header fields in order: size, width, height, planes, bit depth, compression, image size,
  // two resolutions, colours used and important colours.
  Bytes info;
  put_le(info, 40, 4);
  put_le(info, static_cast<std::uint32_t>(width), 4);
  put_le(info, static_cast<std::uint32_t>(height), 4);
  put_le(info, 1, 2);
  put_le(info, bits, 2);
  put_le(info, compression, 4);
  put_le(info, static_cast<std::uint32_t>(body.size()), 4);
  put_le(info, 0, 4);
  put_le(info, 0, 4);
  put_le(info, 3, 4);  // colours used
  put_le(info, 0, 4);
  // Decoded as RGB, indices 0, 1 and 2 give 10,20,30, then 40,50,60, then 70,80,90.
  const Bytes palette = {30, 20, 10, 0, 60, 50, 40, 0, 90, 80, 70, 0};  // BGRX
  Bytes out = text("BM");
  put_le(out, static_cast<std::uint32_t>(14 + info.size() + palette.size() + body.size()), 4);
  put_le(out, 0, 4);
  // Offset 0 means the default: the pixels start right after the palette, at 14 + 40 + 12 = 66.
  put_le(out, offset ? offset : static_cast<std::uint32_t>(14 + info.size() + palette.size()), 4);
  return out + info + palette + body;
}

Bytes rle_bmp(std::int32_t width, std::int32_t height, std::uint16_t bits, const Bytes& body) {
  // Compression 1 is used for 8-bit and 2 for 4-bit.
  return palette_bmp(width, height, bits, body, bits == 8 ? 1 : 2);
}

TEST(DecodeBmp, RunLengthForms) {
  // Bottom row: a run, three literal pixels (padded), end of line; then a
  // jump over the rest of row 1 and the first pixel of row 2; a run; end.
  const Bytes rle8 = rle_bmp(4, 3, 8, {1, 1, 0, 3, 2, 0, 1, 0, 0, 0, 0, 2, 1, 1, 2, 2, 0, 1});
  const Image a = decoded("bmp", rle8);
  EXPECT_EQ(a.type, PixelType::Rgb8);
  // Pixels skipped by the jump, and row 1 as a whole, decode as zero.
  EXPECT_EQ(samples_of(a), (std::vector<int>{0,  0,  0,  70, 80, 90, 70, 80, 90, 0,  0,  0,  // top row
                                             0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
                                             40, 50, 60, 70, 80, 90, 10, 20, 30, 40, 50, 60}));
  // RLE4: a run alternates the two indices of its byte.
  const Image b = decoded("bmp", rle_bmp(3, 1, 4, {3, 0x12, 0, 1}));
  EXPECT_EQ(samples_of(b), (std::vector<int>{40, 50, 60, 70, 80, 90, 40, 50, 60}));

  // The body ends partway through the literal, before any end code.
  auto cut = decode_image_bytes("bmp", rle_bmp(4, 3, 8, {1, 1, 0, 3, 2}));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "truncated BMP data");
  EXPECT_FALSE(decode_image_bytes("bmp", rle_bmp(2, 1, 8, {2, 7, 0, 1})));   // index past the palette
  EXPECT_FALSE(decode_image_bytes("bmp", rle_bmp(2, -1, 8, {2, 1, 0, 1})));  // top-down is not allowed
}

TEST(DecodeBmp, UncompressedPaletteIndicesPastThePaletteAreRefused) {
  // Rows of 4-byte multiples; the palette is three entries short of a full
  // one at every depth.
  const Image a = decoded("bmp", palette_bmp(3, 1, 8, {2, 0, 1, 0}, 0));
  EXPECT_EQ(samples_of(a), (std::vector<int>{70, 80, 90, 10, 20, 30, 40, 50, 60}));
  const Image b = decoded("bmp", palette_bmp(3, 1, 4, {0x21, 0x0F, 0, 0}, 0));  // the 4th nibble is padding
  EXPECT_EQ(samples_of(b), (std::vector<int>{70, 80, 90, 40, 50, 60, 10, 20, 30}));
  for (const auto& [name, file] : std::vector<std::pair<const char*, Bytes>>{
           {"8-bit index 3", palette_bmp(3, 1, 8, {2, 3, 1, 0}, 0)},
           {"4-bit index 15", palette_bmp(3, 1, 4, {0x21, 0xF0, 0, 0}, 0)},
           {"a later row", palette_bmp(2, 2, 8, {0, 1, 0, 0, 1, 200, 0, 0}, 0)},
       }) {
    SCOPED_TRACE(name);
    auto image = decode_image_bytes("bmp", file);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), "invalid BMP data");
  }
  // Pixels that begin inside the headers leave no palette at all.
  auto inside = decode_image_bytes("bmp", palette_bmp(2, 1, 8, {0, 1, 0, 0}, 0, 14 + 40 - 8));
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error(), "invalid BMP header");
}

// ---- Radiance HDR ----

TEST(DecodeHdr, FlatAndRunLengthScanlines) {
  // The decoded floats must match the written ones bit for bit, which is stricter than comparing
  // samples as ints.
  for (const std::uint32_t width : {5u, 40u}) {  // stb_image_write uses runs from width 8
    SCOPED_TRACE(width);
    const Image written = fixtures::pattern(width, 3, PixelType::RgbF32);
    const Image image = decoded("hdr", fixtures::encode("hdr", written));
    EXPECT_EQ(samples_of(image), samples_of(written));
    EXPECT_EQ(std::memcmp(image.pixels.data(), written.pixels.data(), written.pixels.size()), 0);
  }
}

TEST(DecodeHdr, MalformedRunsFailInsteadOfLooping) {
  // The last four header bytes begin a run-length scanline for width 8. Each body then has a zero
  // count, a run longer than the row, or a literal longer than the row.
  const Bytes head = text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 8\n") + Bytes{2, 2, 0, 8};
  for (const Bytes& body : {Bytes{0, 0, 0, 0}, Bytes{200, 1}, Bytes{9, 1, 2, 3, 4, 5, 6, 7, 8, 9}}) {
    EXPECT_FALSE(decode_image_bytes("hdr", head + body));
  }
  // Only the RGBE format is accepted, and the refusal names the format it found.
  auto xyz = decode_image_bytes("hdr", text("#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n") + Bytes(4, 0));
  ASSERT_FALSE(xyz);
  EXPECT_THAT(xyz.error(), HasSubstr("32-bit_rle_xyze"));
}

// ---- TIFF ----

// A minimal uncompressed little-endian TIFF with one strip.
Bytes tiny_tiff(std::uint32_t width, std::uint32_t height, std::uint16_t samples, std::uint16_t bits,
                std::uint16_t photometric, int extra, const Bytes& pixels) {
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t value;
  };
  // The tags, by the TIFF standard, are width, length, bits per sample, compression (1 is none),
  // photometric, strip offset, samples per pixel, rows per strip and strip byte count. The
  // extra-samples tag (338) is added only when extra >= 0.
  std::vector<Entry> entries = {
      {256, 4, width},   {257, 4, height},      {258, 3, bits},
      {259, 3, 1},       {262, 3, photometric}, {273, 4, 0},
      {277, 3, samples}, {278, 4, height},      {279, 4, static_cast<std::uint32_t>(pixels.size())}};
  if (extra >= 0) entries.push_back({338, 3, static_cast<std::uint32_t>(extra)});
  Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  // The pixels follow the IFD: 8 header bytes, a 2-byte count, 12 bytes per entry and a 4-byte
  // next-IFD offset. Nine entries give 122.
  const auto data_at = static_cast<std::uint32_t>(8 + 2 + entries.size() * 12 + 4);
  put_le(out, static_cast<std::uint32_t>(entries.size()), 2);
  for (auto e : entries) {
    if (e.tag == 273) e.value = data_at;
    put_le(out, e.tag, 2);
    put_le(out, e.type, 2);
    // Each entry has count 1 with its value inline, so one bit depth stands for all samples.
    put_le(out, 1, 4);
    put_le(out, e.value, 4);
  }
  put_le(out, 0, 4);
  return out + pixels;
}

TEST(DecodeTiff, WhiteIsZeroAndPremultipliedAlphaAreUndone) {
  // With photometric 0, white is zero: 100 becomes 255 - 100 = 155.
  const Image white_is_zero = decoded("tif", tiny_tiff(3, 1, 1, 8, 0, -1, {0, 100, 255}));
  EXPECT_EQ(white_is_zero.type, PixelType::Gray8);
  EXPECT_EQ(samples_of(white_is_zero), (std::vector<int>{255, 155, 0}));

  // Associated alpha is divided out: 50 * 255 / 100 = 127.5 becomes 128, and 100 becomes 255. A
  // pixel with alpha 0 decodes as all zeros.
  const Image associated = decoded("tif", tiny_tiff(2, 1, 4, 8, 2, 1, {50, 100, 0, 100, 7, 8, 9, 0}));
  EXPECT_EQ(associated.type, PixelType::Rgba8);
  EXPECT_EQ(samples_of(associated), (std::vector<int>{128, 255, 0, 100, 0, 0, 0, 0}));

  const Bytes wide = {0x34, 0x12, 0xFF, 0xFF};  // little-endian file: 0x1234, 0xFFFF
  const Image sixteen = decoded("tif", tiny_tiff(1, 1, 2, 16, 1, 2, wide));
  EXPECT_EQ(sixteen.type, PixelType::GrayA16);
  EXPECT_EQ(samples_of(sixteen), (std::vector<int>{0x1234, 0xFFFF}));
}

// ---- The memory limit ----

std::size_t find(const Bytes& bytes, const Bytes& needle) {
  // Records a missing needle as a failure; the offset returned is then the buffer size.
  const auto it = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
  EXPECT_NE(it, bytes.end());
  return static_cast<std::size_t>(it - bytes.begin());
}

// A valid file whose header is changed to claim a huge size: it must fail
// with the limit's message, so the check happened before the allocation.
TEST(DecodeLimit, HugeSizesFailFromTheHeader) {
  struct Bomb {
    std::string_view ext;
    Bytes bytes;
  };
  std::vector<Bomb> bombs;

  Bytes png = fixtures::make("png", PixelType::Rgba8, 4, 4);
  // Width and height in IHDR, then its CRC over the chunk type and data (17 bytes from offset 12),
  // stored at 29 so that the file stays valid.
  set_be(png, 16, 100000, 4);
  set_be(png, 20, 100000, 4);
  set_be(png, 29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)), 4);
  bombs.push_back({"png", png});

  Bytes jpeg = fixtures::make("jpg", PixelType::Rgb8, 16, 16);
  const std::size_t sof = find(jpeg, {0xFF, 0xC0});
  // Past the marker, the length and the precision byte: height first, then width.
  set_be(jpeg, sof + 5, 65500, 2);  // libjpeg's largest side
  set_be(jpeg, sof + 7, 65500, 2);
  bombs.push_back({"jpg", jpeg});

  Bytes gif = fixtures::make("gif", PixelType::Rgb8, 4, 4);
  // The logical screen size, at the same offsets as in the canvas test above.
  set_le(gif, 6, 60000, 2);
  set_le(gif, 8, 60000, 2);
  bombs.push_back({"gif", gif});

  Bytes webp = fixtures::make("webp", PixelType::Rgb8, 4, 4);
  const std::size_t vp8l = find(webp, text("VP8L")) + 8;  // the lossless header after the chunk header
  // VP8L stores width - 1 and height - 1 in 14 bits each, after a one-byte signature, so 16383
  // means 16384 on each side.
  const std::uint32_t sides = (16383u) | (16383u << 14);
  set_le(webp, vp8l + 1, sides, 4);
  bombs.push_back({"webp", webp});

  bombs.push_back({"tif", tiny_tiff(100000, 100000, 1, 8, 1, -1, Bytes(16, 0))});

  Bytes tga = fixtures::make("tga", PixelType::Rgba8, 4, 4);
  set_le(tga, 12, 65535, 2);
  set_le(tga, 14, 65535, 2);
  bombs.push_back({"tga", tga});

  Bytes bmp = fixtures::make("bmp", PixelType::Rgb8, 4, 4);
  set_le(bmp, 18, 100000, 4);
  set_le(bmp, 22, 100000, 4);
  bombs.push_back({"bmp", bmp});

  Bytes exr = fixtures::make("exr", PixelType::RgbF32, 4, 4);
  // Past the attribute name with its terminator, the type name and the size come the four ints of
  // the box (x min, y min, x max, y max). Setting both maxima to 99999 makes 100000 square.
  const std::size_t window = find(exr, text("dataWindow")) + 11 + 6 + 4;  // name, "box2i", size
  set_le(exr, window + 8, 99999, 4);
  set_le(exr, window + 12, 99999, 4);
  bombs.push_back({"exr", exr});

  Bytes qoi = fixtures::make("qoi", PixelType::Rgb8, 4, 4);
  // QOI stores width and height big-endian after the 4-byte magic.
  set_be(qoi, 4, 100000, 4);
  set_be(qoi, 8, 100000, 4);
  bombs.push_back({"qoi", qoi});

  bombs.push_back({"hdr", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 100000 +X 100000\n") + Bytes(64, 0)});
  bombs.push_back({"ppm", text("P6 100000 100000 255\n") + Bytes(64, 0)});
  bombs.push_back({"pgm", text("P2 100000 100000 65535\n0 0 0\n")});
  bombs.push_back({"pam", text("P7\nWIDTH 100000\nHEIGHT 100000\nDEPTH 4\nMAXVAL 255\nENDHDR\n") + Bytes(64, 0)});
  // 0x000186A0 is 100000 for each side.
  bombs.push_back({"ff", text("farbfeld") + Bytes{0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0} + Bytes(64, 0)});
  bombs.push_back({"dds", dds_header(100000, 100000, "DXT1") + Bytes(64, 0)});

  Bytes ico = fixtures::make("ico", PixelType::Rgba8, 4, 4, Variant::BmpEntries);
  // Past the 6-byte directory header and one 16-byte entry, byte 12 of the second entry is its
  // data offset; only its low 16 bits are read. The height is doubled because an icon bitmap's
  // height includes the mask.
  const std::size_t dib = ico[6 + 16 + 12] | ico[6 + 16 + 13] << 8;  // the second (largest) entry's offset
  set_le(ico, dib + 4, 100000, 4);
  set_le(ico, dib + 8, 200000, 4);
  bombs.push_back({"ico", ico});

  for (const auto& [ext, bytes] : bombs) {
    SCOPED_TRACE(ext);
    auto image = decode_image_bytes(ext, bytes);
    ASSERT_FALSE(image);
    // The error must name the limit, so the check came from the header before any allocation.
    EXPECT_THAT(image.error(), HasSubstr("exceeds the 512 MiB memory limit"));
  }
}

TEST(DecodeLimit, ImagesJustWithinTheLimitAreNotRefused) {
  // 16384 x 8192 grey is 128 MiB: the limit must not be mistaken for a
  // smaller one. The header alone is enough to tell (the data is missing).
  auto image = decode_image_bytes("pgm", text("P5 16384 8192 255\n") + Bytes(10, 0));
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "truncated PNM data");
}

}  // namespace
}  // namespace vantorel
