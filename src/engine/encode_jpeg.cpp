// JPEG output: TurboJPEG, 4:4:4, baseline, the library's default Huffman tables.
#include <turbojpeg.h>

#include <climits>
#include <memory>

#include "engine/convert.hpp"
#include "engine/encoders.hpp"
#include "messages.hpp"

namespace vantorel::encoders {
namespace {

struct TjDestroy {
  void operator()(void* h) const { tjDestroy(h); }
};
using TjHandle = std::unique_ptr<void, TjDestroy>;

struct TjBuffer {
  unsigned char* data = nullptr;
  ~TjBuffer() { tjFree(data); }
};

// One compressor per thread: a batch compresses photo after photo on each
// pool thread without setting up the library every time.
thread_local TjHandle t_compressor;

}  // namespace

std::expected<void, std::string> jpeg(const Image& image, std::uint8_t quality, const std::filesystem::path& path,
                                      Publish mode) {
  if (quality < 1 || quality > 100) {
    return std::unexpected(msg::fill(msg::kJpegCompressFailed, msg::fill(msg::kJpegQualityRange, quality)));
  }

  // TurboJPEG reads RGB and RGBX directly (the fourth byte is ignored, so
  // alpha is dropped); every other type goes through an RGB8 copy.
  const Image* src = &image;
  Image converted;
  int pixel_format = TJPF_RGB;
  if (image.type == PixelType::Rgba8) {
    pixel_format = TJPF_RGBX;
  } else if (image.type != PixelType::Rgb8) {
    auto rgb = to_rgb8(image);
    if (!rgb) return std::unexpected(msg::fill(msg::kJpegCompressFailed, rgb.error()));
    converted = std::move(*rgb);
    src = &converted;
  }
  if (src->width > INT_MAX || src->height > INT_MAX || src->stride() > INT_MAX) {
    return std::unexpected(msg::fill(msg::kJpegCompressFailed, msg::fill(msg::kJpegTooLarge, src->width, src->height)));
  }

  if (!t_compressor) {
    t_compressor.reset(tjInitCompress());
    if (!t_compressor) return std::unexpected(msg::fill(msg::kJpegCompressFailed, tjGetErrorStr2(nullptr)));
  }
  TjBuffer jpeg;
  unsigned long size = 0;
  if (tjCompress2(t_compressor.get(), src->pixels.data(), static_cast<int>(src->width),
                  static_cast<int>(src->stride()), static_cast<int>(src->height), pixel_format, &jpeg.data, &size,
                  TJSAMP_444, quality, 0) != 0) {
    std::string cause = tjGetErrorStr2(t_compressor.get());
    t_compressor.reset();  // start the next image from a fresh compressor
    return std::unexpected(msg::fill(msg::kJpegCompressFailed, cause));
  }

  if (auto w = write_file_atomic(path, {jpeg.data, size}, mode); !w) {
    return std::unexpected(write_failure(msg::kWriteJpegFailed, w.error(), path));
  }
  return {};
}

}  // namespace vantorel::encoders
