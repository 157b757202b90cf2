// Helpers shared by the encoder, compression and file-publishing tests:
// folder listings, whole-file reads, encoder output and small generated images.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/file_write.hpp"
#include "engine/fixtures.hpp"
#include "engine/image.hpp"

namespace vantorel::testutil {

using fixtures::TempDir;

inline std::filesystem::path operator/(const TempDir& dir, const std::string& name) { return dir.path() / name; }

// Names of the entries directly inside the folder, sorted.
inline std::vector<std::string> entries(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) { return fixtures::read_file(path); }

inline void write_bytes(const std::filesystem::path& path, std::string_view text) {
  fixtures::write_file(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The bytes an encoder wrote to a sink, or its error text.
template <class Encode>
std::expected<std::vector<std::uint8_t>, std::string> written_by(Encode&& encode) {
  std::vector<std::uint8_t> bytes;
  const ByteSink sink = [&](std::span<const std::uint8_t> piece) {
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    return true;
  };
  if (auto r = encode(sink); !r) return std::unexpected(r.error());
  return bytes;
}

// An image of `type` whose samples follow a smooth pattern (so lossy codecs
// keep them close), with some noise in `noise_bits` low bits of each sample.
inline Image make_image(std::uint32_t width, std::uint32_t height, PixelType type, unsigned noise_bits = 0) {
  auto img = Image::create(width, height, type);
  if (!img) throw std::runtime_error(img.error());
  const unsigned channels = channel_count(type);
  const unsigned bytes = bytes_per_channel(type);
  std::uint32_t seed = 12345;
  std::uint8_t* p = img->pixels.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (unsigned c = 0; c < channels; ++c, p += bytes) {
        seed = seed * 1664525u + 1013904223u;
        const double base =
            (c == 3 || (channels == 2 && c == 1))
                ? 0.5 + 0.5 * static_cast<double>(x) / std::max(1u, width)
                : static_cast<double>((x * (c + 1) + y * (3 - c % 3)) % (width + height)) / (width + height);
        const unsigned noise = noise_bits ? (seed >> 16) & ((1u << noise_bits) - 1) : 0;
        if (bytes == 1) {
          *p = static_cast<std::uint8_t>(std::min(255u, static_cast<unsigned>(base * 240) + noise));
        } else if (bytes == 2) {
          const auto v = static_cast<std::uint16_t>(std::min(65535u, static_cast<unsigned>(base * 60000) + noise));
          std::memcpy(p, &v, 2);
        } else {
          const auto v = static_cast<float>(base * 1.5);  // beyond 1.0 on purpose: HDR data
          std::memcpy(p, &v, 4);
        }
      }
    }
  }
  return std::move(*img);
}

}  // namespace vantorel::testutil

namespace vantorel::testutil {

// Output files read back with decoders that are not the engine's own.
struct Decoded {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<std::uint16_t> samples;  // 8-bit or 16-bit values, row by row
};

// stb_image, at the file's own channel count and bit depth.
Decoded decode_png_stb(const std::vector<std::uint8_t>& bytes);

struct PngStructure {
  std::vector<std::string> chunks;  // chunk types in file order
  bool crcs_ok = true;
  std::uint8_t bit_depth = 0;
  std::uint8_t colour_type = 0;
  std::vector<std::uint8_t> filters;  // the filter byte of every row
};
// Walks the chunks, checks their CRCs and inflates the IDAT data.
PngStructure png_structure(const std::vector<std::uint8_t>& bytes, std::size_t row_bytes);

struct JpegHeader {
  int width = 0;
  int height = 0;
  int subsampling = -1;  // TJSAMP_*
  int colourspace = -1;  // TJCS_*
};
JpegHeader jpeg_header(const std::vector<std::uint8_t>& bytes);
Decoded decode_jpeg_rgb(const std::vector<std::uint8_t>& bytes);

struct WebpInfo {
  int width = 0;
  int height = 0;
  bool has_alpha = false;
  bool lossless = false;
};
WebpInfo webp_info(const std::vector<std::uint8_t>& bytes);
Decoded decode_webp_rgba(const std::vector<std::uint8_t>& bytes);

// The image's samples as 8/16-bit values in R, G, B, A order, for comparing
// with a Decoded.
std::vector<std::uint16_t> samples_of(const Image& image);

}  // namespace vantorel::testutil
