// TIFF, OpenEXR, TGA and BMP read as they are decoded: a header that
// declares an image over the memory limit, or content of another kind, is
// refused after the first bytes of a file of gigabytes (sparse: nothing is
// written to disk), and a TIFF directory at the end of such a file is
// reached by a seek. TIFF strips are read by their byte counts and fail as
// cut short past the end; OpenEXR data windows lie anywhere, and
// luminance/chroma files convert as the library's RGBA interface converts
// them, within the memory limit.
#include <fcntl.h>
#include <unistd.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <ImfRgbaFile.h>

#include <atomic>
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/decode.hpp"
#include "engine/fixtures.hpp"

namespace vantorel {
namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

void put_le(Bytes& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void set_le(Bytes& b, std::size_t at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- How much of a file is read ----

std::atomic<std::uint64_t> bytes_read{0};

void count_reads(const std::filesystem::path&, std::uint64_t, std::size_t length) { bytes_read += length; }

// `head` at the start and `tail` at `tail_at` of a file of `length` bytes;
// the rest is a hole that takes no disk space.
std::filesystem::path sparse_file(const std::filesystem::path& path, const Bytes& head, std::uint64_t length,
                                  std::uint64_t tail_at = 0, const Bytes& tail = {}) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(length)), 0);
  EXPECT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  if (!tail.empty()) {
    EXPECT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(tail_at)), static_cast<ssize_t>(tail.size()));
  }
  ::close(fd);
  return path;
}

// One classic little-endian TIFF directory of entries (tag, type, count,
// value or offset), with the offset of the next directory (none).
Bytes tiff_directory(const std::vector<std::array<std::uint32_t, 4>>& entries) {
  Bytes out;
  put_le(out, static_cast<std::uint32_t>(entries.size()), 2);
  for (const auto& [tag, type, count, value] : entries) {
    put_le(out, tag, 2);
    put_le(out, type, 2);
    put_le(out, count, 4);
    put_le(out, value, 4);
  }
  put_le(out, 0, 4);
  return out;
}

// 8-bit grey, one strip at `strip_at` of `strip_bytes` bytes.
std::vector<std::array<std::uint32_t, 4>> grey_tiff_entries(std::uint32_t width, std::uint32_t height,
                                                            std::uint32_t compression, std::uint32_t strip_at,
                                                            std::uint32_t strip_bytes) {
  return {{256, 4, 1, width},    {257, 4, 1, height}, {258, 3, 1, 8},      {259, 3, 1, compression}, {262, 3, 1, 1},
          {273, 4, 1, strip_at}, {277, 3, 1, 1},      {278, 4, 1, height}, {279, 4, 1, strip_bytes}};
}

Bytes tiff_header(std::uint32_t directory_at) {
  Bytes out = {'I', 'I', 42, 0};
  put_le(out, directory_at, 4);
  return out;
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

std::size_t find(const Bytes& bytes, const Bytes& needle) {
  return static_cast<std::size_t>(std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) -
                                  bytes.begin());
}

TEST(DecodeStream, HugeFilesAreRefusedFromTheirFirstBytes) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  constexpr std::uint64_t kLarge = 6 * kGiB;
  constexpr std::string_view kTooLarge = "exceeds the 512 MiB memory limit";
  struct Case {
    std::string_view name;
    Bytes head;
    std::uint64_t length;
    std::string_view error;  // a part of it; empty: any
    std::uint64_t tail_at = 0;
    Bytes tail = {};
  };
  std::vector<Case> cases;

  // A TIFF whose only directory sits at the end of 1.5 GB: one seek there.
  constexpr std::uint64_t kTiffLength = 3 * kGiB / 2;
  constexpr auto kDirectoryAt = static_cast<std::uint32_t>(kTiffLength - 256);
  cases.push_back({"end.tif", tiff_header(kDirectoryAt), kTiffLength, kTooLarge, kDirectoryAt,
                   tiff_directory(grey_tiff_entries(100000, 100000, 1, 8, 4000000000u))});
  cases.push_back(
      {"start.tif", tiff_header(8) + tiff_directory(grey_tiff_entries(100000, 100000, 1, 1024, 1)), kLarge, kTooLarge});

  Bytes exr = fixtures::make("exr", PixelType::RgbF32, 4, 4);
  const std::size_t window = find(exr, text("dataWindow")) + 11 + 6 + 4;  // name, "box2i", size
  set_le(exr, window + 8, 99999, 4);
  set_le(exr, window + 12, 99999, 4);
  cases.push_back({"huge.exr", exr, kLarge, kTooLarge});
  // One pixel wide and within the limit, stored a row a chunk: its table of
  // 40 million chunk offsets cannot fit in the 100 MB that follow. The
  // library reads the table's last entry before it reserves the table: a
  // seek past the end and a failed read, not 100 MB of zeros.
  Bytes tall = fixtures::make("exr", PixelType::RgbF32, 4, 4);
  set_le(tall, window + 8, 0, 4);
  set_le(tall, window + 12, 40000000 - 1, 4);
  tall[find(tall, text("compression")) + 12 + 12 + 4] = 0;  // name, type, size; then none
  cases.push_back({"tall.exr", tall, 100 << 20, "truncated OpenEXR data"});

  Bytes tga = fixtures::make("tga", PixelType::Rgba8, 4, 4);
  set_le(tga, 12, 65535, 2);
  set_le(tga, 14, 65535, 2);
  tga.resize(18);
  cases.push_back({"huge.tga", tga, kLarge, kTooLarge});
  Bytes rle_tga = fixtures::make("tga", PixelType::Rgba8, 4, 4, fixtures::Variant::Rle);
  set_le(rle_tga, 12, 65535, 2);
  set_le(rle_tga, 14, 65535, 2);
  cases.push_back({"huge-rle.tga", rle_tga, kLarge, kTooLarge});

  Bytes bmp = fixtures::make("bmp", PixelType::Rgb8, 4, 4);
  set_le(bmp, 18, 100000, 4);
  set_le(bmp, 22, 100000, 4);
  cases.push_back({"huge.bmp", bmp, kLarge, kTooLarge});
  cases.push_back({"huge-rle.bmp", rle8_bmp_head(100000, 100000), kLarge, kTooLarge});

  // A video renamed as an image fails on its first bytes.
  const Bytes video = Bytes{0, 0, 0, 0x20} + text("ftypisom") + Bytes(20, 0);
  for (std::string_view name : {"video.tif", "video.exr", "video.tga", "video.bmp"}) {
    cases.push_back({name, video, kLarge, ""});
  }

  fixtures::TempDir dir;
  set_read_observer_for_testing(count_reads);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = sparse_file(dir.path() / c.name, c.head, c.length, c.tail_at, c.tail);
    bytes_read = 0;
    auto image = decode_image(path);
    ASSERT_FALSE(image);
    EXPECT_THAT(image.error(), HasSubstr(std::string(c.error)));
    EXPECT_LT(bytes_read.load(), std::uint64_t{1} << 20) << image.error();
    std::filesystem::remove(path);
  }
  set_read_observer_for_testing(nullptr);
}

TEST(DecodeStream, TiffStripsAreReadByTheirByteCounts) {
  // Past the end of the file: cut short. Uncompressed and PackBits data
  // both go through libtiff's strip buffer, which must not take a declared
  // count of 4 GB at once.
  for (const std::uint32_t compression : {1u, 32773u}) {
    SCOPED_TRACE(compression);
    for (const std::uint32_t declared : {4096u, 4000000000u}) {
      const Bytes entries = tiff_directory(grey_tiff_entries(64, 64, compression, 8 + 2 + 9 * 12 + 4, declared));
      auto image = decode_image_bytes("tif", tiff_header(8) + entries + Bytes(100, 0x11));
      ASSERT_FALSE(image);
      EXPECT_EQ(image.error(), "truncated TIFF data");
    }
  }

  // Uncompressed, two strips of two rows: a count smaller than the rows
  // need fails even though the bytes after the strip are in the file.
  for (const std::uint32_t second : {8u, 3u, 0u}) {
    SCOPED_TRACE(second);
    constexpr std::uint32_t kArraysAt = 8 + 2 + 9 * 12 + 4, kPixelsAt = kArraysAt + 16;
    auto entries = grey_tiff_entries(4, 4, 1, kArraysAt, kArraysAt + 8);
    entries[5][2] = entries[8][2] = 2;  // two offsets, two counts
    entries[7][3] = 2;                  // rows per strip
    Bytes file = tiff_header(8) + tiff_directory(entries);
    for (const std::uint32_t v : {kPixelsAt, kPixelsAt + 8, 8u, second}) put_le(file, v, 4);
    for (std::uint8_t v = 0; v < 16; ++v) file.push_back(v);
    auto image = decode_image_bytes("tif", file);
    if (second == 8) {
      ASSERT_TRUE(image) << image.error();
      EXPECT_EQ(std::memcmp(image->pixels.data(), file.data() + kPixelsAt, 16), 0);
    } else {
      EXPECT_FALSE(image);
    }
  }
}

// ---- OpenEXR ----

class ExrSink final : public Imf::OStream {
 public:
  ExrSink() : Imf::OStream("test") {}
  void write(const char c[], int n) override {
    if (pos_ + static_cast<std::size_t>(n) > data.size()) data.resize(pos_ + static_cast<std::size_t>(n));
    std::memcpy(data.data() + pos_, c, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
  }
  std::uint64_t tellp() override { return pos_; }
  void seekp(std::uint64_t pos) override { pos_ = pos; }
  Bytes data;

 private:
  std::size_t pos_ = 0;
};

// Half-float RGB in a data window whose top left corner is `origin`.
Bytes exr_at(const Image& image, const Imath::V2i& origin) {
  const auto w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  const Imath::Box2i window(origin, origin + Imath::V2i(w - 1, h - 1));
  Imf::Header header(window, window);
  header.compression() = Imf::ZIP_COMPRESSION;
  std::vector<half> planes[3];
  const auto* in = reinterpret_cast<const float*>(image.pixels.data());
  for (std::size_t i = 0; i < std::size_t{image.width} * image.height; ++i) {
    for (int c = 0; c < 3; ++c) planes[c].push_back(in[i * 3 + static_cast<std::size_t>(c)]);
  }
  Imf::FrameBuffer frame;
  const char* names[3] = {"R", "G", "B"};
  for (int c = 0; c < 3; ++c) {
    header.channels().insert(names[c], Imf::Channel(Imf::HALF));
    frame.insert(names[c], Imf::Slice::Make(Imf::HALF, planes[c].data(), window));
  }
  ExrSink sink;
  {
    Imf::OutputFile file(sink, header, 0);
    file.setFrameBuffer(frame);
    file.writePixels(h);
  }
  return std::move(sink.data);
}

bool same_pixels(const Image& a, const Image& b) {
  return a.width == b.width && a.height == b.height && a.type == b.type &&
         std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size()) == 0;
}

TEST(DecodeStream, ExrDataWindowsAnywhereGiveTheSamePixels) {
  // 32768 pixels a row: the distance from the window's first row to row 0,
  // in pixels of any buffer, exceeds the address space.
  const Image pattern = fixtures::pattern(32768, 3, PixelType::RgbF32);
  auto at_origin = decode_image_bytes("exr", exr_at(pattern, {0, 0}));
  ASSERT_TRUE(at_origin) << at_origin.error();
  for (const Imath::V2i& origin :
       {Imath::V2i(-1000000, 1073741800), Imath::V2i(1000000, -1073741800), Imath::V2i(-1073741800, -5)}) {
    SCOPED_TRACE(testing::Message() << origin.x << ", " << origin.y);
    auto image = decode_image_bytes("exr", exr_at(pattern, origin));
    ASSERT_TRUE(image) << image.error();
    EXPECT_TRUE(same_pixels(*image, *at_origin));
  }
}

// Luminance/chroma files: the same floats as the library's RGBA interface
// reading the file a band of 16 rows at a time. Chroma needs even sizes;
// luminance alone does not.
TEST(DecodeStream, ExrLuminanceAndChromaAsTheRgbaInterfaceGives) {
  struct Case {
    Imf::RgbaChannels channels;
    Imf::LineOrder order;
    int width, height;
  };
  for (const Case& c : {Case{Imf::WRITE_YC, Imf::INCREASING_Y, 24, 38}, Case{Imf::WRITE_YCA, Imf::INCREASING_Y, 30, 40},
                        Case{Imf::WRITE_YC, Imf::DECREASING_Y, 24, 36}, Case{Imf::WRITE_YCA, Imf::DECREASING_Y, 2, 50},
                        Case{Imf::WRITE_Y, Imf::INCREASING_Y, 10, 7}, Case{Imf::WRITE_YA, Imf::DECREASING_Y, 12, 33}}) {
    SCOPED_TRACE(testing::Message() << c.channels << " order " << c.order << " " << c.width << "x" << c.height);
    const auto w = static_cast<std::size_t>(c.width), h = static_cast<std::size_t>(c.height);
    const Image pattern = fixtures::gradient(static_cast<std::uint32_t>(c.width), static_cast<std::uint32_t>(c.height),
                                             PixelType::RgbaF32);
    const auto* in = reinterpret_cast<const float*>(pattern.pixels.data());
    std::vector<Imf::Rgba> pixels(w * h);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      // Saturated colours on a dark ramp, so that the chroma filters overshoot.
      const float red = i % 3 == 0 ? 4 * in[i * 4] : 0.f, green = i % 5 == 1 ? in[i * 4 + 1] : 0.f;
      pixels[i] = Imf::Rgba(red, green, in[i * 4 + 2], in[i * 4 + 3]);
    }
    ExrSink sink;
    {
      Imf::Header header(c.width, c.height);
      header.lineOrder() = c.order;
      Imf::RgbaOutputFile file(sink, header, c.channels, 0);
      file.setFrameBuffer(pixels.data(), 1, w);
      file.writePixels(c.height);
    }

    std::vector<Imf::Rgba> expected(w * h);
    {
      struct Reader final : Imf::IStream {
        explicit Reader(const Bytes& bytes) : Imf::IStream("test"), bytes_(bytes) {}
        bool read(char out[], int n) override {
          if (pos_ + static_cast<std::size_t>(n) > bytes_.size()) throw std::runtime_error("past the end");
          std::memcpy(out, bytes_.data() + pos_, static_cast<std::size_t>(n));
          pos_ += static_cast<std::size_t>(n);
          return pos_ < bytes_.size();
        }
        std::uint64_t tellg() override { return pos_; }
        void seekg(std::uint64_t pos) override { pos_ = pos; }
        const Bytes& bytes_;
        std::size_t pos_ = 0;
      } stream(sink.data);
      Imf::RgbaInputFile file(stream, 0);
      file.setFrameBuffer(expected.data(), 1, w);
      for (int y = 0; y < c.height; y += 16) file.readPixels(y, std::min(y + 15, c.height - 1));
    }

    auto image = decode_image_bytes("exr", sink.data);
    ASSERT_TRUE(image) << image.error();
    const bool alpha = (c.channels & Imf::WRITE_A) != 0;
    ASSERT_EQ(image->type, alpha ? PixelType::RgbaF32 : PixelType::RgbF32);
    const auto* out = reinterpret_cast<const float*>(image->pixels.data());
    std::size_t differences = 0;
    for (const Imf::Rgba& p : expected) {
      differences +=
          out[0] != float(p.r) || out[1] != float(p.g) || out[2] != float(p.b) || (alpha && out[3] != float(p.a));
      out += alpha ? 4 : 3;
    }
    EXPECT_EQ(differences, 0u);
  }
}

TEST(DecodeStream, ExrLuminanceTooWideForItsRowsIsRefused) {
  // 36 MB of RGB floats, but the conversion keeps 33 rows of 24 MB each.
  constexpr int kWidth = 3000000;
  const Imath::Box2i window({0, 0}, {kWidth - 1, 0});
  Imf::Header header(window, window);
  header.compression() = Imf::ZIP_COMPRESSION;
  header.channels().insert("Y", Imf::Channel(Imf::HALF));
  std::vector<half> luminance(kWidth, half(0.5f));
  Imf::FrameBuffer frame;
  frame.insert("Y", Imf::Slice::Make(Imf::HALF, luminance.data(), window));
  ExrSink sink;
  {
    Imf::OutputFile file(sink, header, 0);
    file.setFrameBuffer(frame);
    file.writePixels(1);
  }
  auto image = decode_image_bytes("exr", sink.data);
  ASSERT_FALSE(image);
  EXPECT_THAT(image.error(), HasSubstr("exceeds the 512 MiB memory limit"));
}

}  // namespace
}  // namespace vantorel
