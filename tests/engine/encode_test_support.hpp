// Helpers shared by the encoder, compression and file-publishing tests: a
// private temporary folder, whole-file reads and small generated images.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/image.hpp"

namespace vantorel::testing {

// A fresh folder under the system temporary folder, removed with everything
// in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantorel-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Names of the entries directly inside, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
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
        const double base = (c == 3 || (channels == 2 && c == 1))
                                ? 0.5 + 0.5 * static_cast<double>(x) / std::max(1u, width)
                                : static_cast<double>((x * (c + 1) + y * (3 - c % 3)) % (width + height)) /
                                      (width + height);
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

}  // namespace vantorel::testing
