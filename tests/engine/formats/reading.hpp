// Tools for the tests of how the decoders read their files: byte setters
// for headers made or changed by hand, sparse files of gigabytes that take
// no disk space, a counter of the bytes the decoders ask of their files,
// and images that compress poorly so that their files span many reads.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/decode.hpp"
#include "engine/image.hpp"

namespace vantorel::reading {

using Bytes = std::vector<std::uint8_t>;

// The length of the sparse files: far more than any decoder may read.
constexpr std::uint64_t kSparseLength = std::uint64_t{6} << 30;
// More than any header, directory or small image; far less than the files.
constexpr std::uint64_t kFewBytes = std::uint64_t{1} << 20;

// ---- Bytes ----

inline Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// `bytes` bytes of `v` at `at`, most or least significant first.
inline void set_be(Bytes& b, std::size_t at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - i)));
}
inline void set_le(Bytes& b, std::size_t at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// `bytes` bytes of `v` appended, least significant first.
inline void put_le(Bytes& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline std::uint32_t le32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// Where `needle` first occurs in `bytes`; a test fails when it does not.
inline std::size_t find(const Bytes& bytes, std::string_view needle) {
  const auto it = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end(),
                              [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
  EXPECT_NE(it, bytes.end()) << needle;
  return static_cast<std::size_t>(it - bytes.begin());
}

inline bool same_pixels(const Image& a, const Image& b) {
  return a.width == b.width && a.height == b.height && a.type == b.type &&
         std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size()) == 0;
}

// ---- Files ----

// A file of `length` bytes holding `head` at its start and `tail` at
// `tail_at`; the rest is a hole that takes no disk space.
inline std::filesystem::path write_sparse(const std::filesystem::path& path, const Bytes& head,
                                          std::uint64_t length = kSparseLength, std::uint64_t tail_at = 0,
                                          const Bytes& tail = {}) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0) << path;
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(length)), 0);
  EXPECT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  if (!tail.empty()) {
    EXPECT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(tail_at)), static_cast<ssize_t>(tail.size()));
  }
  ::close(fd);
  return path;
}

// ---- Reads, seen through the reader's observer ----

// Installs `observer` for the reads of every file decoded while it lives.
class ObserveReads {
 public:
  explicit ObserveReads(ReadObserver observer) { set_read_observer_for_testing(observer); }
  ObserveReads(const ObserveReads&) = delete;
  ObserveReads& operator=(const ObserveReads&) = delete;
  ~ObserveReads() { set_read_observer_for_testing(nullptr); }
};

// Counts the bytes asked of the files decoded while it lives.
class ReadCounter {
 public:
  ReadCounter() : observe_(count) { asked_ = 0; }
  std::uint64_t bytes() const { return asked_.load(); }

 private:
  static void count(const std::filesystem::path&, std::uint64_t, std::size_t length) { asked_ += length; }
  static inline std::atomic<std::uint64_t> asked_{0};
  ObserveReads observe_;
};

// ---- Images and files made by hand ----

// Noise of `levels` values a channel (16: few enough colours for GIF): it
// compresses poorly, so that files span many read pieces. 16-bit samples
// repeat the 8-bit value in both bytes; float samples are it over 255.
inline Image noise(std::uint32_t width, std::uint32_t height, unsigned levels, PixelType type = PixelType::Rgb8) {
  Image image = std::move(*Image::create(width, height, type));
  std::mt19937 random(width * 31 + height);
  const unsigned step = 256 / levels;
  const std::size_t channels = channel_count(type);
  std::uint8_t* p = image.pixels.data();
  for (std::size_t i = 0; i < image.byte_size(); i += bytes_per_pixel(type)) {
    const unsigned colour = static_cast<unsigned>(random() % levels);
    for (std::size_t c = 0; c < channels; ++c) {
      const auto value = static_cast<std::uint8_t>((colour * (c + 1) % levels) * step);
      switch (bytes_per_channel(type)) {
        case 1: p[i + c] = value; break;
        case 2: p[i + 2 * c] = p[i + 2 * c + 1] = value; break;
        default: {
          const float f = static_cast<float>(value) / 255.f;
          std::memcpy(p + i + 4 * c, &f, 4);
        }
      }
    }
  }
  return image;
}

// A classic little-endian TIFF header pointing at its first directory.
inline Bytes tiff_header(std::uint32_t directory_at) {
  Bytes out = {'I', 'I', 42, 0};
  put_le(out, directory_at, 4);
  return out;
}

// One TIFF directory entry: tag, type, count, value or offset.
using TiffEntry = std::array<std::uint32_t, 4>;

// One TIFF directory of `entries`, with the offset of the next directory
// (none).
inline Bytes tiff_directory(const std::vector<TiffEntry>& entries) {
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

// `little`, a classic little-endian TIFF whose first directory is at byte 8,
// in big-endian order: the header and every entry of that directory turned
// around. Values the entries point at are left as they are.
inline Bytes tiff_turned_big_endian(Bytes out) {
  out[0] = out[1] = 'M';
  set_be(out, 2, 42, 2);
  set_be(out, 4, 8, 4);
  const std::size_t count = out[8] | std::size_t{out[9]} << 8;
  set_be(out, 8, static_cast<std::uint32_t>(count), 2);
  for (std::size_t at = 10; at < 10 + 12 * count; at += 12) {
    const std::uint32_t tag = out[at] | std::uint32_t{out[at + 1]} << 8;
    const std::uint32_t type = out[at + 2] | std::uint32_t{out[at + 3]} << 8;
    const std::uint32_t n = le32(out, at + 4), value = le32(out, at + 8);
    set_be(out, at, tag, 2);
    set_be(out, at + 2, type, 2);
    set_be(out, at + 4, n, 4);
    // A single short sits in the first two bytes of the field.
    if (type == 3 && n == 1) {
      set_be(out, at + 8, value, 2);
      set_be(out, at + 10, 0, 2);
    } else {
      set_be(out, at + 8, value, 4);
    }
  }
  return out;
}

// The entries of an 8-bit grey TIFF with one strip at `strip_at` of
// `strip_bytes` bytes: width, height, bits, compression, photometric,
// strip offsets, samples, rows per strip, strip byte counts.
inline std::vector<TiffEntry> grey_tiff_entries(std::uint32_t width, std::uint32_t height, std::uint32_t compression,
                                                std::uint32_t strip_at, std::uint32_t strip_bytes) {
  return {{256, 4, 1, width},    {257, 4, 1, height}, {258, 3, 1, 8},      {259, 3, 1, compression}, {262, 3, 1, 1},
          {273, 4, 1, strip_at}, {277, 3, 1, 1},      {278, 4, 1, height}, {279, 4, 1, strip_bytes}};
}

}  // namespace vantorel::reading
