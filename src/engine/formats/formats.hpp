// The decoders behind decode_image, one codec a file, and what they share.
// Each reads the file from a Source as it decodes and returns the decoded
// first image or the cause of the failure.
#pragma once

#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "engine/formats/source.hpp"
#include "engine/image.hpp"

namespace vantorel::formats {

using Bytes = std::span<const std::uint8_t>;
using Decoded = std::expected<Image, std::string>;

Decoded decode_jpeg(Source& in);
Decoded decode_png(Source& in);
Decoded decode_gif(Source& in);
Decoded decode_webp(Source& in);
Decoded decode_tiff(Source& in);
Decoded decode_tga(Source& in);
Decoded decode_bmp(Source& in);
Decoded decode_hdr(Source& in);
Decoded decode_exr(Source& in);
Decoded decode_qoi(Source& in);
Decoded decode_pnm(Source& in);
Decoded decode_ico(Source& in);
Decoded decode_dds(Source& in);
Decoded decode_farbfeld(Source& in);
// The run-length forms of BMP, for decode_bmp.
Decoded decode_bmp_rle(Source& in);

// True when `width` x `height` pixels of `bytes_per_pixel` bytes stay within
// kMaxImageBytes (no overflow for any 64-bit inputs below 2^32).
bool within_limit(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel);

// The error for an image the limit refuses, or for an empty one.
std::string too_large(std::uint64_t width, std::uint64_t height);

// Checks the size against kMaxImageBytes (and refuses an empty image of
// `format`), then allocates. Every decoder reserves its output through this.
Decoded new_image(std::string_view format, std::uint64_t width, std::uint64_t height, PixelType type);

// Reads fields of a header held in memory; every read is bounds-checked and a
// read past the end leaves the reader failed (values read as 0).
class ByteReader {
 public:
  explicit ByteReader(Bytes data, std::size_t pos = 0) : data_(data), pos_(pos) {}

  bool ok() const { return ok_; }
  std::size_t remaining() const { return pos_ <= data_.size() ? data_.size() - pos_ : 0; }

  bool skip(std::size_t n) {
    if (!take(n)) return false;
    pos_ += n;
    return true;
  }
  std::uint8_t u8() { return take(1) ? data_[pos_++] : 0; }
  std::uint16_t u16le() {
    if (!take(2)) return 0;
    const auto v = static_cast<std::uint16_t>(data_[pos_] | data_[pos_ + 1] << 8);
    pos_ += 2;
    return v;
  }
  std::uint32_t u32le() {
    if (!take(4)) return 0;
    const std::uint32_t v = std::uint32_t{data_[pos_]} | std::uint32_t{data_[pos_ + 1]} << 8 |
                            std::uint32_t{data_[pos_ + 2]} << 16 | std::uint32_t{data_[pos_ + 3]} << 24;
    pos_ += 4;
    return v;
  }
  std::uint32_t u32be() {
    if (!take(4)) return 0;
    const std::uint32_t v = std::uint32_t{data_[pos_]} << 24 | std::uint32_t{data_[pos_ + 1]} << 16 |
                            std::uint32_t{data_[pos_ + 2]} << 8 | std::uint32_t{data_[pos_ + 3]};
    pos_ += 4;
    return v;
  }
  std::int32_t i32le() { return static_cast<std::int32_t>(u32le()); }

 private:
  bool take(std::size_t n) {
    if (!ok_ || remaining() < n) {
      ok_ = false;
      return false;
    }
    return true;
  }

  Bytes data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// A 16-bit sample stored big-endian.
inline std::uint16_t load_be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Undoes premultiplied alpha on 8-bit RGBA pixels in place.
void unpremultiply_rgba8(std::uint8_t* pixels, std::size_t count);

}  // namespace vantorel::formats
