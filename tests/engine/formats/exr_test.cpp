// The OpenEXR decoder reads through the library's input stream: a chunk
// table that cannot fit in the file is not read, data windows lie anywhere,
// and luminance/chroma files convert as the library's RGBA interface
// converts them, within the memory limit. Deep scan lines whose chunks fit
// the file composite as the library composites them. A chunk whose data
// gives fewer bytes than its rows is refused.
#include <ImfChannelList.h>
#include <ImfDeepFrameBuffer.h>
#include <ImfDeepScanLineOutputFile.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <ImfPartType.h>
#include <ImfRgbaFile.h>
#include <ImfTiledOutputFile.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/decode.hpp"
#include "engine/fixtures.hpp"
#include "engine/formats/reading.hpp"

namespace vantorel {
namespace {

using namespace reading;
using ::testing::HasSubstr;

TEST(ExrDecoder, AChunkTableLongerThanTheFileFailsWithoutReadingIt) {
  // One pixel wide and within the limit, stored a row a chunk: its table of
  // 40 million chunk offsets cannot fit in the 100 MB that follow. The
  // library reads the table's last entry before it reserves the table: a
  // seek past the end and a failed read, not 100 MB of zeros.
  Bytes tall = fixtures::make("exr", PixelType::RgbF32, 4, 4);
  const std::size_t window = find(tall, "dataWindow") + 11 + 6 + 4;  // name, "box2i", size
  set_le(tall, window + 8, 0, 4);
  set_le(tall, window + 12, 40000000 - 1, 4);
  tall[find(tall, "compression") + 12 + 12 + 4] = 0;  // name, type, size; then none
  fixtures::TempDir dir;
  const auto path = write_sparse(dir.path() / "tall.exr", tall, 100 << 20);
  const ReadCounter reads;
  auto image = decode_image(path);
  ASSERT_FALSE(image);
  EXPECT_THAT(image.error(), HasSubstr("truncated OpenEXR data"));
  EXPECT_LT(reads.bytes(), kFewBytes) << image.error();
}

// An OpenEXR file written into memory.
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

// An image's float RGB as half-float R, G and B in a data window whose top
// left corner is `origin`, stored as `compression` in scan lines, or in
// tiles of 8 x 8 pixels; with `depth`, a float channel Z too, which comes
// after them in each row.
Bytes half_rgb_exr(const Image& image, const Imath::V2i& origin, Imf::Compression compression, bool tiled = false,
                   bool depth = false) {
  const auto w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  const Imath::Box2i window(origin, origin + Imath::V2i(w - 1, h - 1));
  Imf::Header header(window, window);
  header.compression() = compression;
  if (tiled) header.setTileDescription(Imf::TileDescription(8, 8, Imf::ONE_LEVEL));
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
  std::vector<float> distances(planes[0].size(), 2.f);
  if (depth) {
    header.channels().insert("Z", Imf::Channel(Imf::FLOAT));
    frame.insert("Z", Imf::Slice::Make(Imf::FLOAT, distances.data(), window));
  }
  ExrSink sink;
  if (tiled) {
    Imf::TiledOutputFile file(sink, header, 0);
    file.setFrameBuffer(frame);
    file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
  } else {
    Imf::OutputFile file(sink, header, 0);
    file.setFrameBuffer(frame);
    file.writePixels(h);
  }
  return std::move(sink.data);
}

Bytes exr_at(const Image& image, const Imath::V2i& origin) { return half_rgb_exr(image, origin, Imf::ZIP_COMPRESSION); }

// Noise of 16 levels in the same way.
Bytes noisy_exr(Imf::Compression compression, bool tiled, int width, int height, bool depth = false) {
  const Image noisy =
      noise(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 16, PixelType::RgbF32);
  return half_rgb_exr(noisy, {0, 0}, compression, tiled, depth);
}

// Where each of a single-part file's `chunks` chunks begins: its table of
// offsets is the run of them whose first points right past it.
std::vector<std::size_t> chunk_offsets(const Bytes& file, std::size_t chunks) {
  std::size_t table = 8;
  while (table + 8 <= file.size() && le32(file, table) != table + 8 * chunks) ++table;
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < chunks && table + 8 * i + 4 <= file.size(); ++i) {
    offsets.push_back(le32(file, table + 8 * i));
  }
  return offsets;
}

// zlib's stream of `bytes` zero bytes.
Bytes zlib_zeros(std::size_t bytes) {
  const Bytes zeros(bytes);
  Bytes out(compressBound(static_cast<uLong>(bytes)));
  uLongf length = out.size();
  compress(out.data(), &length, zeros.data(), static_cast<uLong>(bytes));
  out.resize(length);
  return out;
}

TEST(ExrDecoder, AChunkWhoseDataGivesFewerBytesThanItsRowsIsRefused) {
  // The library takes data shorter than its rows' bytes as compressed, and
  // copies the rows from its buffer whatever decompressing gave: samples
  // the data gives nothing for would show what the buffer held before, an
  // earlier chunk's pixels or memory never written. 24 x 40 pixels, the
  // last chunk changed (the library reads the chunks after a scan-line
  // chunk from where its data ends): empty, uncompressed data two bytes short, a zlib
  // stream or a run of fewer bytes than its rows. Short only in a channel
  // the decoding skips (depth), the file decodes to the pixels it had.
  enum class Change { kEmpty, kTwoBytesShort, kShortZlib, kShortRun };
  struct Case {
    Imf::Compression compression;
    bool tiled;
    std::size_t chunks;
    Change change;
    bool depth = false;
  };
  for (const Case& c :
       {Case{Imf::NO_COMPRESSION, false, 40, Change::kTwoBytesShort},
        Case{Imf::NO_COMPRESSION, true, 15, Change::kTwoBytesShort},
        Case{Imf::ZIP_COMPRESSION, false, 3, Change::kShortZlib},
        Case{Imf::ZIPS_COMPRESSION, true, 15, Change::kShortZlib},
        Case{Imf::RLE_COMPRESSION, false, 40, Change::kShortRun}, Case{Imf::ZIP_COMPRESSION, false, 3, Change::kEmpty},
        Case{Imf::PIZ_COMPRESSION, false, 2, Change::kEmpty}, Case{Imf::B44_COMPRESSION, true, 15, Change::kEmpty},
        Case{Imf::NO_COMPRESSION, false, 40, Change::kTwoBytesShort, true},
        Case{Imf::NO_COMPRESSION, true, 15, Change::kTwoBytesShort, true}}) {
    SCOPED_TRACE(testing::Message() << "compression " << c.compression << (c.tiled ? ", tiled" : "") << ", change "
                                    << static_cast<int>(c.change) << (c.depth ? ", depth" : ""));
    Bytes file = noisy_exr(c.compression, c.tiled, 24, 40, c.depth);
    const auto whole = decode_image_bytes("exr", file);
    ASSERT_TRUE(whole);
    const std::vector<std::size_t> chunks = chunk_offsets(file, c.chunks);
    ASSERT_EQ(chunks.size(), c.chunks);
    // A chunk starts with its row, or its tile's column, row and levels;
    // then the size of its data.
    const std::size_t size_at = chunks.back() + (c.tiled ? 16 : 4);
    const std::uint32_t size = le32(file, size_at);
    Bytes data;
    switch (c.change) {
      case Change::kEmpty: break;
      case Change::kTwoBytesShort:
        data.assign(file.begin() + static_cast<std::ptrdiff_t>(size_at + 4),
                    file.begin() + static_cast<std::ptrdiff_t>(size_at + 4 + size - 2));
        break;
      case Change::kShortZlib: data = zlib_zeros(4); break;
      case Change::kShortRun: data = {5, 0}; break;  // 6 zero bytes
    }
    ASSERT_LE(data.size(), size);
    set_le(file, size_at, static_cast<std::uint32_t>(data.size()), 4);
    std::copy(data.begin(), data.end(), file.begin() + static_cast<std::ptrdiff_t>(size_at + 4));
    auto image = decode_image_bytes("exr", file);
    if (c.depth) {
      ASSERT_TRUE(image) << image.error();
      EXPECT_TRUE(same_pixels(*image, *whole));
      continue;
    }
    EXPECT_FALSE(image);
    if (!image) {
      EXPECT_THAT(image.error(), HasSubstr("truncated OpenEXR data"));
    }
  }
}

TEST(ExrDecoder, DataWindowsAnywhereGiveTheSamePixels) {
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
TEST(ExrDecoder, LuminanceAndChromaConvertAsTheRgbaInterfaceConvertsThem) {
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

TEST(ExrDecoder, LuminanceTooWideForTheRowsItsConversionKeepsIsRefused) {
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

TEST(ExrDecoder, DeepScanLinesCompositeInEveryCompression) {
  // 40 x 20 pixels of none, one or two samples of alpha, red and depth, the
  // front one opaque: the composite is the front sample's red, or nothing.
  // Each compression the library takes for deep data, with the table of
  // chunk offsets written or not.
  constexpr int kWidth = 40, kHeight = 20;
  const auto w = static_cast<std::size_t>(kWidth);
  std::vector<unsigned> counts(w * kHeight);
  std::vector<std::vector<half>> alpha(counts.size()), red(counts.size());
  std::vector<std::vector<float>> depth(counts.size());
  std::vector<half*> alpha_at(counts.size()), red_at(counts.size());
  std::vector<float*> depth_at(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) {
    counts[i] = static_cast<unsigned>(i % 3);
    for (unsigned k = 0; k < counts[i]; ++k) {
      alpha[i].push_back(half(1.f));
      red[i].push_back(half(k == 0 ? static_cast<float>(i) / 64.f : 0.5f));
      depth[i].push_back(static_cast<float>(k + 1));
    }
    alpha_at[i] = alpha[i].data();
    red_at[i] = red[i].data();
    depth_at[i] = depth[i].data();
  }
  for (const Imf::Compression compression : {Imf::NO_COMPRESSION, Imf::RLE_COMPRESSION, Imf::ZIPS_COMPRESSION}) {
    SCOPED_TRACE(compression);
    Imf::Header header(kWidth, kHeight);
    header.compression() = compression;
    header.setType(Imf::DEEPSCANLINE);
    header.channels().insert("A", Imf::Channel(Imf::HALF));
    header.channels().insert("R", Imf::Channel(Imf::HALF));
    header.channels().insert("Z", Imf::Channel(Imf::FLOAT));
    Imf::DeepFrameBuffer frame;
    frame.insertSampleCountSlice(
        Imf::Slice(Imf::UINT, reinterpret_cast<char*>(counts.data()), sizeof(unsigned), sizeof(unsigned) * w));
    frame.insert("A", Imf::DeepSlice(Imf::HALF, reinterpret_cast<char*>(alpha_at.data()), sizeof(half*),
                                     sizeof(half*) * w, sizeof(half)));
    frame.insert("R", Imf::DeepSlice(Imf::HALF, reinterpret_cast<char*>(red_at.data()), sizeof(half*),
                                     sizeof(half*) * w, sizeof(half)));
    frame.insert("Z", Imf::DeepSlice(Imf::FLOAT, reinterpret_cast<char*>(depth_at.data()), sizeof(float*),
                                     sizeof(float*) * w, sizeof(float)));
    ExrSink sink;
    {
      Imf::DeepScanLineOutputFile file(sink, header, 0);
      file.setFrameBuffer(frame);
      file.writePixels(kHeight);
    }
    // The same file with its table of chunk offsets never written, all of
    // it or its last entry, as a writer that stopped before the end leaves
    // it: the library finds the chunks in file order.
    constexpr std::size_t kTableBytes = std::size_t{8} * kHeight;
    std::size_t table = 8;
    while (table + 8 <= sink.data.size() && le32(sink.data, table) != table + kTableBytes) ++table;
    ASSERT_LT(table + kTableBytes, sink.data.size());
    Bytes unwritten = sink.data, last_unwritten = sink.data;
    std::fill_n(unwritten.begin() + static_cast<std::ptrdiff_t>(table), kTableBytes, 0);
    std::fill_n(last_unwritten.begin() + static_cast<std::ptrdiff_t>(table + kTableBytes - 8), 8, 0);
    for (const Bytes* file : {&sink.data, &unwritten, &last_unwritten}) {
      auto image = decode_image_bytes("exr", *file);
      ASSERT_TRUE(image) << image.error();
      ASSERT_EQ(image->type, PixelType::RgbaF32);
      const auto* out = reinterpret_cast<const float*>(image->pixels.data());
      std::size_t differences = 0;
      for (std::size_t i = 0; i < counts.size(); ++i, out += 4) {
        const float r = counts[i] ? static_cast<float>(i) / 64.f : 0.f, a = counts[i] ? 1.f : 0.f;
        differences += out[0] != r || out[1] != 0.f || out[2] != 0.f || out[3] != a;
      }
      EXPECT_EQ(differences, 0u);
    }
  }
}

TEST(ExrDecoder, ADeepChunkWhoseSampleCountsGiveFewerBytesThanItsRowIsRefused) {
  // One sample of alpha, red and depth a pixel, two rows stored with zlib.
  // The last row's table of sample counts is replaced by an empty one, or
  // by a zlib stream of fewer than its 4 bytes a pixel: the library would
  // take the counts it lacks from what its buffer held before.
  constexpr int kWidth = 4, kHeight = 2;
  constexpr std::size_t kPixels = std::size_t{kWidth} * kHeight;
  std::vector<unsigned> counts(kPixels, 1);
  std::vector<half> alpha(kPixels, half(1.f)), red(kPixels, half(0.5f));
  std::vector<float> depth(kPixels, 1.f);
  std::vector<half*> alpha_at, red_at;
  std::vector<float*> depth_at;
  for (std::size_t i = 0; i < kPixels; ++i) {
    alpha_at.push_back(&alpha[i]);
    red_at.push_back(&red[i]);
    depth_at.push_back(&depth[i]);
  }
  Imf::Header header(kWidth, kHeight);
  header.compression() = Imf::ZIPS_COMPRESSION;
  header.setType(Imf::DEEPSCANLINE);
  header.channels().insert("A", Imf::Channel(Imf::HALF));
  header.channels().insert("R", Imf::Channel(Imf::HALF));
  header.channels().insert("Z", Imf::Channel(Imf::FLOAT));
  const auto row = [](std::size_t bytes) { return bytes * kWidth; };
  Imf::DeepFrameBuffer frame;
  frame.insertSampleCountSlice(
      Imf::Slice(Imf::UINT, reinterpret_cast<char*>(counts.data()), sizeof(unsigned), row(sizeof(unsigned))));
  frame.insert("A", Imf::DeepSlice(Imf::HALF, reinterpret_cast<char*>(alpha_at.data()), sizeof(half*),
                                   row(sizeof(half*)), sizeof(half)));
  frame.insert("R", Imf::DeepSlice(Imf::HALF, reinterpret_cast<char*>(red_at.data()), sizeof(half*), row(sizeof(half*)),
                                   sizeof(half)));
  frame.insert("Z", Imf::DeepSlice(Imf::FLOAT, reinterpret_cast<char*>(depth_at.data()), sizeof(float*),
                                   row(sizeof(float*)), sizeof(float)));
  ExrSink sink;
  {
    Imf::DeepScanLineOutputFile file(sink, header, 0);
    file.setFrameBuffer(frame);
    file.writePixels(kHeight);
  }
  ASSERT_TRUE(decode_image_bytes("exr", sink.data));
  const std::vector<std::size_t> chunks = chunk_offsets(sink.data, kHeight);
  ASSERT_EQ(chunks.size(), std::size_t{kHeight});
  // The last chunk: its row, the sizes of its table, of its packed and of
  // its unpacked samples (64 bits each), the table, the packed samples.
  const std::size_t last = chunks[1];
  const std::size_t table_size = le32(sink.data, last + 4);
  const Bytes packed(sink.data.begin() + static_cast<std::ptrdiff_t>(last + 28 + table_size), sink.data.end());
  for (const Bytes& table : {Bytes{}, zlib_zeros(4)}) {
    SCOPED_TRACE(testing::Message() << "table of " << table.size() << " bytes");
    Bytes file(sink.data.begin(), sink.data.begin() + static_cast<std::ptrdiff_t>(last + 4));
    put_le(file, static_cast<std::uint32_t>(table.size()), 4);
    put_le(file, 0, 4);
    file.insert(file.end(), sink.data.begin() + static_cast<std::ptrdiff_t>(last + 12),
                sink.data.begin() + static_cast<std::ptrdiff_t>(last + 28));
    file = file + table + packed;
    auto image = decode_image_bytes("exr", file);
    EXPECT_FALSE(image);
    if (!image) {
      EXPECT_THAT(image.error(), HasSubstr("truncated OpenEXR data"));
    }
  }
}

}  // namespace
}  // namespace vantorel
