// OpenEXR decoding: seconds of CPU time to decode files written by the
// library itself, under the compressions and layouts whose chunks the
// decoder checks as the library reads them. Made in memory when the
// benchmark starts: 4000 x 3000 half RGBA (smooth shapes and a little noise,
// like a render) in scan lines under each compression and in ZIP tiles of
// 64 and 16 pixels; 1000 x 1000 in ZIP tiles of one pixel; 4 x 2,000,000 in
// ZIPS scan lines, a chunk a row.
//
//   exr_decode_bench [--benchmark_filter=...]
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>
#include <ImfTiledRgbaFile.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/decode.hpp"

namespace vantorel {
namespace {

class Sink final : public Imf::OStream {
 public:
  Sink() : Imf::OStream("bench") {}
  void write(const char c[], int n) override {
    if (pos_ + static_cast<std::size_t>(n) > data.size()) data.resize(pos_ + static_cast<std::size_t>(n));
    std::memcpy(data.data() + pos_, c, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
  }
  std::uint64_t tellp() override { return pos_; }
  void seekp(std::uint64_t pos) override { pos_ = pos; }
  std::vector<std::uint8_t> data;

 private:
  std::size_t pos_ = 0;
};

std::vector<Imf::Rgba> picture(int width, int height) {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.f, 0.01f);
  std::vector<Imf::Rgba> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float base = 0.5f + 0.3f * std::sin(static_cast<float>(x) / 97.f) * std::cos(static_cast<float>(y) / 131.f);
      Imf::Rgba& p =
          pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
      p.r = base + 0.1f * std::sin(static_cast<float>(x + y) / 53.f) + noise(random);
      p.g = base * 0.8f + noise(random);
      p.b = 0.3f + 0.2f * std::cos(static_cast<float>(x) / 211.f) + noise(random);
      p.a = std::fmin(1.f, 0.75f + 0.25f * std::sin(static_cast<float>(y) / 300.f));
    }
  }
  return pixels;
}

// Scan lines when `tile` is 0, else square tiles of that side.
std::vector<std::uint8_t> exr(int width, int height, Imf::Compression compression, int tile) {
  const std::vector<Imf::Rgba> pixels = picture(width, height);
  Imf::Header header(width, height);
  header.compression() = compression;
  Sink sink;
  if (tile == 0) {
    Imf::RgbaOutputFile file(sink, header, Imf::WRITE_RGBA, 0);
    file.setFrameBuffer(pixels.data(), 1, static_cast<std::size_t>(width));
    file.writePixels(height);
  } else {
    Imf::TiledRgbaOutputFile file(sink, header, Imf::WRITE_RGBA, tile, tile, Imf::ONE_LEVEL, Imf::ROUND_DOWN, 0);
    file.setFrameBuffer(pixels.data(), 1, static_cast<std::size_t>(width));
    file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
  }
  return std::move(sink.data);
}

void decode(benchmark::State& state, int width, int height, Imf::Compression compression, int tile) {
  const std::vector<std::uint8_t> file = exr(width, height, compression, tile);
  for (auto _ : state) {
    auto image = decode_image_bytes("exr", file);
    if (!image) {
      state.SkipWithError(image.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(image->pixels.data());
  }
}

BENCHMARK_CAPTURE(decode, none, 4000, 3000, Imf::NO_COMPRESSION, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, rle, 4000, 3000, Imf::RLE_COMPRESSION, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, zips, 4000, 3000, Imf::ZIPS_COMPRESSION, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, zip, 4000, 3000, Imf::ZIP_COMPRESSION, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, piz, 4000, 3000, Imf::PIZ_COMPRESSION, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, dwaa, 4000, 3000, Imf::DWAA_COMPRESSION, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, zip_tiles_64, 4000, 3000, Imf::ZIP_COMPRESSION, 64)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, zip_tiles_16, 4000, 3000, Imf::ZIP_COMPRESSION, 16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, zip_tiles_1, 1000, 1000, Imf::ZIP_COMPRESSION, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, zips_tall, 4, 2000000, Imf::ZIPS_COMPRESSION, 0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantorel

BENCHMARK_MAIN();
