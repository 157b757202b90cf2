// Every decoder reads its file as it decodes, and reads no more than it
// needs: a header declaring an image over the memory limit, or content of
// another kind, is refused after the first bytes of a file of gigabytes; an
// image followed by gigabytes reads only its own bytes; and a file cut while
// it is read fails with the reading's cause. The gigabytes are sparse
// (nothing is written to disk), and the reader's observer counts what the
// decoders ask for.
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/decode.hpp"
#include "engine/fixtures.hpp"
#include "engine/formats/reading.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using namespace reading;
using fixtures::Variant;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// ---- Headers declaring images over the limit ----

// Each is cut right after what declares the size, unless the decoder must
// read further to know it.

Bytes jpeg_frame_header_over_limit() {
  Bytes jpeg = fixtures::make("jpg", PixelType::Rgb8, 16, 16);
  const std::size_t sof = find(jpeg, "\xFF\xC0");
  set_be(jpeg, sof + 5, 65500, 2);  // libjpeg's largest sides
  set_be(jpeg, sof + 7, 65500, 2);
  jpeg.resize(sof + 2 + (std::size_t{jpeg[sof + 2]} << 8 | jpeg[sof + 3]));
  return jpeg;
}

Bytes png_image_header_over_limit() {
  Bytes png = fixtures::make("png", PixelType::Rgba8, 4, 4);
  set_be(png, 16, 100000, 4);
  set_be(png, 20, 100000, 4);
  set_be(png, 29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)), 4);
  png.resize(33);  // signature and image header
  return png;
}

Bytes gif_screen_over_limit() {
  Bytes gif = fixtures::make("gif", PixelType::Rgb8, 4, 4);
  set_le(gif, 6, 60000, 2);
  set_le(gif, 8, 60000, 2);
  const std::size_t colours = gif[10] & 0x80 ? std::size_t{3} << ((gif[10] & 7) + 1) : 0;
  gif.resize(13 + colours);  // header, logical screen and its colour table
  return gif;
}

// A RIFF container whose extended header declares a canvas of the sides
// given, with `flags` (0x02: an animation).
Bytes webp_extended_header(std::uint32_t width, std::uint32_t height, std::uint8_t flags) {
  Bytes webp = text("RIFF....WEBPVP8X");
  webp.resize(30, 0);
  set_le(webp, 4, 0xF0000000u, 4);  // a container of nearly 4 GiB
  set_le(webp, 16, 10, 4);
  webp[20] = flags;
  set_le(webp, 24, width - 1, 3);
  set_le(webp, 27, height - 1, 3);
  return webp;
}

Bytes webp_lossless_header_over_limit() {
  Bytes webp = fixtures::make("webp", PixelType::Rgb8, 4, 4);
  set_le(webp, find(webp, "VP8L") + 8 + 1, 16383u | 16383u << 14, 4);  // the largest sides
  return webp;
}

Bytes tiff_over_limit() { return tiff_header(8) + tiff_directory(grey_tiff_entries(100000, 100000, 1, 1024, 1)); }

Bytes exr_data_window_over_limit() {
  Bytes exr = fixtures::make("exr", PixelType::RgbF32, 4, 4);
  const std::size_t window = find(exr, "dataWindow") + 11 + 6 + 4;  // name, "box2i", size
  set_le(exr, window + 8, 99999, 4);
  set_le(exr, window + 12, 99999, 4);
  return exr;
}

Bytes tga_over_limit(Variant variant, bool header_only) {
  Bytes tga = fixtures::make("tga", PixelType::Rgba8, 4, 4, variant);
  set_le(tga, 12, 65535, 2);
  set_le(tga, 14, 65535, 2);
  if (header_only) tga.resize(18);
  return tga;
}

Bytes bmp_over_limit() {
  Bytes bmp = fixtures::make("bmp", PixelType::Rgb8, 4, 4);
  set_le(bmp, 18, 100000, 4);
  set_le(bmp, 22, 100000, 4);
  return bmp;
}

// A run-length BMP header (BI_RLE8, three palette entries) for a bitmap of
// the given size, its data right after the palette.
Bytes rle8_bmp_head(std::int32_t width, std::int32_t height) {
  Bytes out = text("BM");
  put_le(out, 0, 4);
  put_le(out, 0, 4);
  put_le(out, 14 + 40 + 12, 4);
  put_le(out, 40, 4);
  put_le(out, static_cast<std::uint32_t>(width), 4);
  put_le(out, static_cast<std::uint32_t>(height), 4);
  put_le(out, 1, 2);
  put_le(out, 8, 2);
  put_le(out, 1, 4);
  for (int i = 0; i < 3; ++i) put_le(out, 0, 4);
  put_le(out, 3, 4);
  put_le(out, 0, 4);
  for (int i = 0; i < 12; ++i) out.push_back(static_cast<std::uint8_t>(i));
  return out;
}

Bytes qoi_over_limit() {
  Bytes qoi = fixtures::make("qoi", PixelType::Rgba8, 4, 4);
  set_be(qoi, 4, 100000, 4);
  set_be(qoi, 8, 100000, 4);
  return qoi;
}

Bytes dds_over_limit() {
  Bytes dds = fixtures::make("dds", PixelType::Rgba8, 4, 4, Variant::Dxt5);
  set_le(dds, 12, 100000, 4);  // height
  set_le(dds, 16, 100000, 4);  // width
  return dds;
}

Bytes ico_entry_over_limit() {
  Bytes ico = fixtures::make("ico", PixelType::Rgba8, 4, 4, Variant::BmpEntries);
  const std::uint32_t entry = le32(ico, 6 + 16 + 12);  // the second (largest) entry's offset
  set_le(ico, entry + 4, 100000, 4);
  set_le(ico, entry + 8, 200000, 4);  // twice the height: colours and mask
  return ico;
}

TEST(DecoderReading, AHeaderOverTheLimitIsRefusedAfterTheFirstBytes) {
  struct Case {
    std::string_view name;
    Bytes head;
  };
  const Case cases[] = {
      {"frame-header.jpg", jpeg_frame_header_over_limit()},
      {"image-header.png", png_image_header_over_limit()},
      {"screen.gif", gif_screen_over_limit()},
      {"lossless.webp", webp_lossless_header_over_limit()},
      {"extended.webp", webp_extended_header(16384, 16384, 0)},     // 768 MiB of RGB
      {"animated.webp", webp_extended_header(12000, 12000, 0x02)},  // 549 MiB of RGBA
      {"start.tif", tiff_over_limit()},
      {"huge.exr", exr_data_window_over_limit()},
      {"huge.tga", tga_over_limit(Variant::Plain, true)},     // its header alone
      {"huge-rle.tga", tga_over_limit(Variant::Rle, false)},  // with its runs of 4 x 4 pixels
      {"huge.bmp", bmp_over_limit()},
      {"huge-rle.bmp", rle8_bmp_head(100000, 100000)},
      {"big.ff", text("farbfeld") + Bytes{0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0}},
      {"big.ppm", text("P6 100000 100000 65535\n")},
      {"big.pgm", text("P2\n# plain\n100000 100000 255\n")},
      {"big.pam", text("P7\nWIDTH 100000\nHEIGHT 100000\nDEPTH 2\nMAXVAL 255\nENDHDR\n")},
      {"big.hdr", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 100000 +X 100000\n")},
      {"big.qoi", qoi_over_limit()},
      {"big.dds", dds_over_limit()},
      {"big.ico", ico_entry_over_limit()},
  };
  fixtures::TempDir dir;
  for (const auto& [name, head] : cases) {
    SCOPED_TRACE(name);
    const fs::path path = write_sparse(dir.path() / name, head);
    const ReadCounter reads;
    auto image = decode_image(path);
    ASSERT_FALSE(image);
    EXPECT_THAT(image.error(), HasSubstr("exceeds the 512 MiB memory limit"));
    EXPECT_LT(reads.bytes(), kFewBytes) << image.error();
  }
}

// ---- Content of another kind ----

TEST(DecoderReading, ContentOfAnotherKindFailsOnItsFirstBytes) {
  // A video renamed as an image, then gigabytes of zeros: its first box with
  // its compatible brands, the same box with zeros for them, and a shorter
  // box of another brand.
  using namespace std::string_view_literals;
  const Bytes videos[] = {
      Bytes{0, 0, 0, 0x20} + text("ftypisom\0\0\x02\0isomiso2avc1mp41"sv),
      Bytes{0, 0, 0, 0x20} + text("ftypisom") + Bytes(20, 0),
      Bytes{0, 0, 0, 0x18} + text("ftypmp42"),
  };
  fixtures::TempDir dir;
  for (std::string_view extension :
       {"jpg", "png", "gif", "webp", "tif", "exr", "tga", "bmp", "ppm", "pam", "ff", "hdr", "qoi", "dds", "ico"}) {
    for (std::size_t i = 0; i < std::size(videos); ++i) {
      SCOPED_TRACE(fmt::format("{}, video {}", extension, i));
      const fs::path path = write_sparse(dir.path() / fmt::format("video-{}.{}", i, extension), videos[i]);
      const ReadCounter reads;
      auto image = decode_image(path);
      ASSERT_FALSE(image);
      EXPECT_FALSE(image.error().empty());
      EXPECT_LT(reads.bytes(), kFewBytes) << image.error();
    }
  }
}

// ---- An image followed by gigabytes ----

TEST(DecoderReading, AnImageFollowedByGigabytesReadsOnlyItsOwnBytes) {
  struct Case {
    std::string_view format;
    PixelType type;
    Variant variant;
  };
  const Case cases[] = {
      {"jpg", PixelType::Rgb8, Variant::Plain},       {"jpg", PixelType::Rgb8, Variant::Progressive},
      {"png", PixelType::Rgba8, Variant::Plain},      {"png", PixelType::Rgb8, Variant::Animated},
      {"gif", PixelType::Rgb8, Variant::Plain},       {"gif", PixelType::Rgb8, Variant::Animated},
      {"webp", PixelType::Rgb8, Variant::Plain},      {"webp", PixelType::Rgb8, Variant::Lossy},
      {"webp", PixelType::Rgba8, Variant::Animated},  {"tif", PixelType::Rgb8, Variant::Plain},
      {"tif", PixelType::Rgb8, Variant::Tiled},       {"exr", PixelType::RgbF32, Variant::Plain},
      {"tga", PixelType::Rgba8, Variant::Plain},      {"tga", PixelType::Rgba8, Variant::Rle},
      {"bmp", PixelType::Rgb8, Variant::Plain},       {"ppm", PixelType::Rgb16, Variant::Plain},
      {"pgm", PixelType::Gray16, Variant::Ascii},     {"pbm", PixelType::Gray8, Variant::Plain},
      {"pam", PixelType::GrayA8, Variant::Plain},     {"ff", PixelType::Rgba16, Variant::Plain},
      {"hdr", PixelType::RgbF32, Variant::Plain},     {"qoi", PixelType::Rgba8, Variant::Plain},
      {"dds", PixelType::Rgb8, Variant::Dxt1},        {"dds", PixelType::Rgb8, Variant::Plain},
      {"ico", PixelType::Rgba8, Variant::BmpEntries}, {"ico", PixelType::Rgba8, Variant::Plain},
  };
  fixtures::TempDir dir;
  for (const auto& c : cases) {
    const Bytes bytes = fixtures::make(c.format, c.type, 40, 9, c.variant);
    SCOPED_TRACE(fixtures::describe({c.format, c.type, c.variant, c.type, true}));
    auto expected = decode_image_bytes(c.format, bytes);
    ASSERT_TRUE(expected) << expected.error();
    const fs::path path = write_sparse(dir.path() / fmt::format("tail.{}", c.format), bytes);
    const ReadCounter reads;
    auto image = decode_image(path);
    ASSERT_TRUE(image) << image.error();
    EXPECT_TRUE(same_pixels(*image, *expected));
    EXPECT_GE(reads.bytes(), bytes.size());  // the counter sees the decoder's reads
    EXPECT_LT(reads.bytes(), kFewBytes);
  }
}

// ---- A file cut while it is read ----

// Cuts the file to `keep` bytes before the second read asked of it.
struct Cut {
  std::optional<fs::path> path;
  std::uint64_t keep = 0;
  int reads = 0;
};
Cut cut;

void cut_at_second_read(const fs::path& path, std::uint64_t, std::size_t) {
  if (!cut.path || path != *cut.path || ++cut.reads != 2) return;
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut.keep)), 0);
}

TEST(DecoderReading, AFileCutWhileItIsReadFailsWithTheReadingsCause) {
  // Files of many read pieces; each is cut after its first piece. GIF's
  // noise has few enough colours for its palette; an icon is at most 256
  // pixels a side.
  struct Form {
    std::string_view format;
    Variant variant;
    PixelType type = PixelType::Rgb8;
  };
  const Form forms[] = {
      {"jpg", Variant::Plain},
      {"jpg", Variant::Progressive},
      {"png", Variant::Plain},
      {"png", Variant::Interlaced},
      {"gif", Variant::Plain},
      {"webp", Variant::Plain},
      {"webp", Variant::Lossy},
      {"webp", Variant::Animated},
      {"tif", Variant::Plain},
      {"tif", Variant::Tiled},
      {"exr", Variant::Plain, PixelType::RgbF32},
      {"tga", Variant::Plain, PixelType::Rgba8},
      {"tga", Variant::Rle, PixelType::Rgba8},
      {"bmp", Variant::Plain},
      {"ppm", Variant::Plain, PixelType::Rgb16},
      {"pgm", Variant::Ascii, PixelType::Gray16},
      {"pam", Variant::Plain, PixelType::GrayA8},
      {"ff", Variant::Plain, PixelType::Rgba16},
      {"hdr", Variant::Plain, PixelType::RgbF32},
      {"qoi", Variant::Plain, PixelType::Rgba8},
      {"dds", Variant::Plain},
      {"dds", Variant::Dxt1},
      {"ico", Variant::Plain, PixelType::Rgba8},
      {"ico", Variant::BmpEntries, PixelType::Rgba8},
  };
  fixtures::TempDir dir;
  const ObserveReads observe(cut_at_second_read);
  for (const auto& [format, variant, type] : forms) {
    const bool icon = format == "ico";
    const Image image = noise(icon ? 256 : 700, icon ? 256 : 500, format == "gif" ? 16 : 256, type);
    const Bytes bytes = fixtures::encode(format, image, variant);
    const fs::path path = dir.path() / fmt::format("cut-{}.{}", static_cast<int>(variant), format);
    SCOPED_TRACE(path.filename().string() + ", " + std::to_string(bytes.size()) + " bytes");
    ASSERT_GT(bytes.size(), std::size_t{128} << 10);
    fixtures::write_file(path, bytes);
    cut = {path, 100, 0};
    auto decoded = decode_image(path);
    ASSERT_FALSE(decoded);
    EXPECT_THAT(decoded.error(), StartsWith("the file ended after "));
    EXPECT_GE(cut.reads, 2);
  }
  cut = {};
}

}  // namespace
}  // namespace vantorel
