// JPEG, PNG, GIF and WebP read their files as they decode: a header over
// the memory limit or content of another kind is refused after the first
// bytes of a file of gigabytes, a file cut while it is read fails with the
// reading's cause, and JPEG decoding through the file gives exactly the
// pixels of TurboJPEG's decompressor over the whole file in memory.
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/decode.hpp"
#include "engine/fixtures.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using fixtures::Variant;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kSparseSize = std::uint64_t{6} << 30;  // a hole: no disk is used
constexpr std::uint64_t kFewBytes = std::uint64_t{1} << 20;

void set_be(Bytes& b, std::size_t at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - i)));
}
void set_le(Bytes& b, std::size_t at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::size_t find(const Bytes& bytes, std::string_view needle) {
  const auto it = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end(),
                              [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
  EXPECT_NE(it, bytes.end()) << needle;
  return static_cast<std::size_t>(it - bytes.begin());
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// ---- Reads of an input file, seen through the read observer ----

std::atomic<std::uint64_t> bytes_asked{0};
void count_reads(const fs::path&, std::uint64_t, std::size_t length) { bytes_asked += length; }

// Counts the bytes asked of the files decoded while it lives.
class ReadCounter {
 public:
  ReadCounter() {
    bytes_asked = 0;
    set_read_observer_for_testing(count_reads);
  }
  ReadCounter(const ReadCounter&) = delete;
  ReadCounter& operator=(const ReadCounter&) = delete;
  ~ReadCounter() { set_read_observer_for_testing(nullptr); }
  std::uint64_t bytes() const { return bytes_asked; }
};

// `head`, then a hole up to several gigabytes.
fs::path write_with_sparse_tail(const fs::path& path, const Bytes& head) {
  fixtures::write_file(path, head);
  fs::resize_file(path, kSparseSize);
  return path;
}

// Headers declaring images over the limit, each cut right after what
// declares the size.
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

TEST(DecodeStream, AHeaderOverTheLimitIsRefusedAfterTheFirstBytes) {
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
  };
  fixtures::TempDir dir;
  for (const auto& [name, head] : cases) {
    SCOPED_TRACE(name);
    const fs::path path = write_with_sparse_tail(dir.path() / name, head);
    ReadCounter reads;
    auto image = decode_image(path);
    ASSERT_FALSE(image);
    EXPECT_THAT(image.error(), HasSubstr("exceeds the 512 MiB memory limit"));
    EXPECT_LT(reads.bytes(), kFewBytes);
    fs::remove(path);
  }
}

TEST(DecodeStream, ContentOfAnotherKindFailsOnItsFirstBytes) {
  // A video renamed: its first box, then gigabytes.
  Bytes video = {0, 0, 0, 0x20};
  const Bytes brand = text("ftypisom\0\0\x02\0isomiso2avc1mp41");
  video.insert(video.end(), brand.begin(), brand.end());
  fixtures::TempDir dir;
  for (std::string_view name : {"video.jpg", "video.png", "video.gif", "video.webp"}) {
    SCOPED_TRACE(name);
    const fs::path path = write_with_sparse_tail(dir.path() / name, video);
    ReadCounter reads;
    auto image = decode_image(path);
    ASSERT_FALSE(image);
    EXPECT_FALSE(image.error().empty());
    EXPECT_LT(reads.bytes(), kFewBytes);
    fs::remove(path);
  }
}

// ---- A file cut while it is read ----

// RGB noise of `levels` values a channel (16: few enough colours for GIF):
// it compresses poorly, so files span many read pieces.
Image noise(std::uint32_t width, std::uint32_t height, unsigned levels) {
  Image image = std::move(*Image::create(width, height, PixelType::Rgb8));
  std::mt19937 random(width * 31 + height);
  const unsigned step = 256 / levels;
  std::uint8_t* p = image.pixels.data();
  for (std::size_t i = 0; i < image.byte_size(); i += 3) {
    const unsigned colour = static_cast<unsigned>(random() % levels);
    for (int c = 0; c < 3; ++c) p[i + c] = static_cast<std::uint8_t>((colour * (c + 1) % levels) * step);
  }
  return image;
}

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

TEST(DecodeStream, AFileCutWhileItIsReadFailsWithTheReadingsCause) {
  // Files of many read pieces; each is cut after its first piece.
  const std::pair<std::string_view, Variant> forms[] = {
      {"jpg", Variant::Plain}, {"jpg", Variant::Progressive}, {"png", Variant::Plain},  {"png", Variant::Interlaced},
      {"gif", Variant::Plain}, {"webp", Variant::Plain},      {"webp", Variant::Lossy}, {"webp", Variant::Animated},
  };
  fixtures::TempDir dir;
  set_read_observer_for_testing(cut_at_second_read);
  for (const auto& [format, variant] : forms) {
    const Bytes bytes = fixtures::encode(format, noise(700, 500, format == "gif" ? 16 : 256), variant);
    const fs::path path = dir.path() / fmt::format("cut-{}.{}", static_cast<int>(variant), format);
    SCOPED_TRACE(path.filename().string() + ", " + std::to_string(bytes.size()) + " bytes");
    ASSERT_GT(bytes.size(), std::size_t{128} << 10);
    fixtures::write_file(path, bytes);
    cut = {path, 100, 0};
    auto image = decode_image(path);
    ASSERT_FALSE(image);
    EXPECT_THAT(image.error(), StartsWith("the file ended after "));
    EXPECT_GE(cut.reads, 2);
  }
  set_read_observer_for_testing(nullptr);
  cut = {};
}

// ---- JPEG: the pixels of TurboJPEG ----

struct JpegForm {
  std::string_view name;
  J_COLOR_SPACE jpeg_space;    // as stored: YCbCr, grey, RGB, CMYK or YCCK
  int h_sampling, v_sampling;  // of the first component
  bool progressive;
  int restart_rows;
};

// A JPEG of `image` (RGB8) through libjpeg's compressor in `form`; CMYK
// forms store the RGB samples as inverted C, M, Y with no black ink.
Bytes compress(const Image& image, const JpegForm& form) {
  jpeg_compress_struct c{};
  jpeg_error_mgr errors{};
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  const bool cmyk = form.jpeg_space == JCS_CMYK || form.jpeg_space == JCS_YCCK;
  const bool gray = form.jpeg_space == JCS_GRAYSCALE;
  c.image_width = image.width;
  c.image_height = image.height;
  c.input_components = cmyk ? 4 : gray ? 1 : 3;
  c.in_color_space = cmyk ? JCS_CMYK : gray ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, form.jpeg_space);
  jpeg_set_quality(&c, 95, TRUE);
  c.comp_info[0].h_samp_factor = form.h_sampling;
  c.comp_info[0].v_samp_factor = form.v_sampling;
  if (cmyk) {
    c.comp_info[3].h_samp_factor = form.h_sampling;
    c.comp_info[3].v_samp_factor = form.v_sampling;
  }
  c.restart_in_rows = form.restart_rows;
  if (form.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<std::uint8_t> row(std::size_t{image.width} * 4);
  while (c.next_scanline < c.image_height) {
    const std::uint8_t* rgb = image.pixels.data() + std::size_t{c.next_scanline} * image.stride();
    for (std::size_t x = 0; x < image.width; ++x) {
      if (cmyk) {
        std::copy_n(rgb + x * 3, 3, row.data() + x * 4);
        row[x * 4 + 3] = 255;
      } else if (gray) {
        row[x] = rgb[x * 3 + 1];
      } else {
        std::copy_n(rgb + x * 3, 3, row.data() + x * 3);
      }
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  jpeg_destroy_compress(&c);
  return out;
}

// What TurboJPEG's decompressor gives for the whole file in memory, with the
// settings the decoder has always used (a fresh handle, packed RGB or grey,
// CMYK turned into RGB as the engine does); a warning still decodes.
std::expected<Image, std::string> turbojpeg_decode(const Bytes& jpeg) {
  tjhandle tj = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  std::expected<Image, std::string> result = std::unexpected(std::string("header"));
  if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace) == 0) {
    const bool gray = colorspace == TJCS_GRAY;
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    const int format = gray ? TJPF_GRAY : cmyk ? TJPF_CMYK : TJPF_RGB;
    std::vector<std::uint8_t> out(std::size_t(width) * height * tjPixelSize[format]);
    if (tjDecompress2(tj, jpeg.data(), jpeg.size(), out.data(), width, 0, height, format, TJFLAG_LIMITSCANS) == 0 ||
        tjGetErrorCode(tj) == TJERR_WARNING) {
      result = Image::create(width, height, gray ? PixelType::Gray8 : PixelType::Rgb8);
      std::uint8_t* pixels = result->pixels.data();
      if (cmyk) {
        for (std::size_t i = 0; i < out.size(); i += 4, pixels += 3) {
          for (int c = 0; c < 3; ++c) pixels[c] = static_cast<std::uint8_t>((out[i + c] * out[i + 3] + 127) / 255);
        }
      } else {
        std::memcpy(pixels, out.data(), out.size());
      }
    } else {
      result = std::unexpected(std::string(tjGetErrorStr2(tj)));
    }
  }
  tjDestroy(tj);
  return result;
}

// Damage that libjpeg warns about and decodes past, the end marker in place.
Bytes stray_bytes_before_the_end(Bytes jpeg) {
  jpeg.insert(jpeg.end() - 2, {0x12, 0x34, 0x56});
  return jpeg;
}
Bytes scan_byte_changed(Bytes jpeg) {
  for (std::size_t i = jpeg.size() * 2 / 3; i + 2 < jpeg.size(); ++i) {
    if (jpeg[i - 1] != 0xFF && jpeg[i] != 0xFF && jpeg[i + 1] != 0xFF) {
      jpeg[i] ^= 0x5A;
      break;
    }
  }
  return jpeg;
}
Bytes restart_marker_renumbered(Bytes jpeg) {
  const std::size_t at = find(jpeg, "\xFF\xD3");
  jpeg[at + 1] = 0xD6;
  return jpeg;
}

TEST(DecodeStreamJpeg, GivesThePixelsOfTurboJpegOverTheWholeFile) {
  const JpegForm forms[] = {
      {"RGB 4:4:4", JCS_YCbCr, 1, 1, false, 0},           {"RGB 4:2:0", JCS_YCbCr, 2, 2, false, 0},
      {"RGB 4:2:2", JCS_YCbCr, 2, 1, false, 0},           {"grey", JCS_GRAYSCALE, 1, 1, false, 0},
      {"stored as RGB", JCS_RGB, 1, 1, false, 0},         {"CMYK", JCS_CMYK, 1, 1, false, 0},
      {"YCCK 4:2:0", JCS_YCCK, 2, 2, false, 0},           {"progressive 4:2:0", JCS_YCbCr, 2, 2, true, 0},
      {"progressive grey", JCS_GRAYSCALE, 1, 1, true, 0}, {"restart markers 4:2:0", JCS_YCbCr, 2, 2, false, 1},
  };
  const Image image = noise(613, 411, 256);
  for (const JpegForm& form : forms) {
    const Bytes jpeg = compress(image, form);
    std::vector<std::pair<std::string, Bytes>> files = {
        {"whole", jpeg},
        {"stray bytes before the end", stray_bytes_before_the_end(jpeg)},
        {"a scan byte changed", scan_byte_changed(jpeg)}};
    if (form.restart_rows > 0) files.emplace_back("a restart marker renumbered", restart_marker_renumbered(jpeg));
    for (const auto& [damage, bytes] : files) {
      SCOPED_TRACE(fmt::format("{}, {}, {} bytes", form.name, damage, bytes.size()));
      const auto expected = turbojpeg_decode(bytes);
      ASSERT_TRUE(expected) << expected.error();
      auto decoded = decode_image_bytes("jpg", bytes);
      ASSERT_TRUE(decoded) << decoded.error();
      ASSERT_EQ(decoded->type, expected->type);
      ASSERT_EQ(decoded->width, expected->width);
      ASSERT_EQ(decoded->height, expected->height);
      EXPECT_EQ(std::memcmp(decoded->pixels.data(), expected->pixels.data(), expected->byte_size()), 0);
    }
  }
}

}  // namespace
}  // namespace vantorel
