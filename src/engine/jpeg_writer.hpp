// JPEG compression from rows: libjpeg's scanline interface, set up exactly as
// TurboJPEG's tjCompress2 sets it up, so that the bytes are the ones
// tjCompress2 gives for the same pixels, while the caller hands the pixels
// over a row at a time (converting each row as it goes, instead of making a
// whole RGB copy first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace vantorel {

// How the rows hold their pixels: R, G, B, or R, G, B and a fourth byte that
// is ignored (an alpha channel dropped without blending).
enum class JpegRows { Rgb, Rgbx };

// Chroma sampling: 4:4:4 (none) or 4:2:0 (halved both ways).
enum class JpegChroma { Full, Half };

struct JpegSettings {
  int quality = 80;  // 1..100
  JpegChroma chroma = JpegChroma::Full;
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

// Row y of the image (y = 0, 1, ... in order, each asked for once); the
// pointer stays valid until the next call. Must not throw.
using JpegRowSource = std::function<const std::uint8_t*(std::uint32_t y)>;

// Baseline JPEG, YCbCr, the library's default Huffman tables, `quality`
// through the standard tables, the fast integer DCT below quality 96 and the
// accurate one from 96 up (as tjCompress2 does). Error: the library's own
// message text (for example for a side above 65500 pixels).
std::expected<JpegBytes, std::string> compress_jpeg(std::uint32_t width, std::uint32_t height, JpegRows layout,
                                                    const JpegSettings& settings, const JpegRowSource& rows);

}  // namespace vantorel
