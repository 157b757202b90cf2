// JPEG output for both command paths: libjpeg's scanline interface, set up
// exactly as TurboJPEG's tjCompress2 sets it up, so that the bytes are the
// ones tjCompress2 gives for the same pixels, while the rows are handed over
// one at a time (converted or stamped as they go, instead of a whole RGB
// copy first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "engine/encoders/rows.hpp"
#include "engine/image.hpp"

namespace vantorel::encoders {

// Chroma sampling: none (4:4:4) or halved both ways (4:2:0).
enum class JpegSubsampling { Chroma444, Chroma420 };

struct JpegOptions {
  int quality = 80;  // 1..100; any other value fails
  JpegSubsampling subsampling = JpegSubsampling::Chroma444;
};

// The compressed file, held in memory.
class JpegBytes {
 public:
  std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }

 private:
  friend class JpegCompressor;
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, Free> data_;
  std::size_t size_ = 0;
};

// Baseline JPEG, YCbCr, the library's default Huffman tables, the quality
// through the standard tables, the fast integer DCT below quality 96 and the
// accurate one from 96 up (as tjCompress2 does). Alpha is dropped, never
// blended. Error: the cause alone (a quality outside 1..100, or the
// library's own message text, for example for a side above 65500 pixels).

// Any pixel type: RGB8 and RGBA8 rows go to the compressor as they are,
// other types are converted to RGB a row at a time.
std::expected<JpegBytes, std::string> encode_jpeg(const Image& image, const JpegOptions& options);

// Rows handed over one at a time.
std::expected<JpegBytes, std::string> encode_jpeg(const RgbaRows& rows, const JpegOptions& options);

}  // namespace vantorel::encoders
