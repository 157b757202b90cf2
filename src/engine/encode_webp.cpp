// WebP output: libwebp lossy at the default preset, compressed alpha, encoded
// on the calling thread.
#include <webp/encode.h>

#include "engine/convert.hpp"
#include "engine/encoders.hpp"
#include "messages.hpp"

namespace vantorel::encoders {
namespace {

std::string_view describe(WebPEncodingError error) {
  switch (error) {
    case VP8_ENC_OK: return "no error";
    case VP8_ENC_ERROR_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory while flushing the bitstream";
    case VP8_ENC_ERROR_NULL_PARAMETER: return "a required parameter is missing";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION: return "invalid configuration";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "bad picture dimensions (each side must be 1 to 16383 pixels)";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW: return "first partition is larger than 512 KiB";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "partition is larger than 16 MiB";
    case VP8_ENC_ERROR_BAD_WRITE: return "error while writing the bitstream";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "file is larger than 4 GiB";
    case VP8_ENC_ERROR_USER_ABORT: return "aborted";
    case VP8_ENC_ERROR_LAST: break;
  }
  return "unknown error";
}

struct Picture {
  WebPPicture pic;
  WebPMemoryWriter writer;
  Picture() {
    WebPPictureInit(&pic);
    WebPMemoryWriterInit(&writer);
  }
  ~Picture() {
    WebPPictureFree(&pic);
    WebPMemoryWriterClear(&writer);
  }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
};

}  // namespace

std::expected<void, std::string> webp(const Image& image, std::uint8_t quality, const std::filesystem::path& path,
                                      Publish mode) {
  auto fail = [](std::string_view cause) { return std::unexpected(msg::fill(msg::kWebpEncodeFailed, cause)); };

  WebPConfig config;
  if (!WebPConfigInit(&config)) return fail("library version mismatch");
  config.lossless = 0;
  config.quality = static_cast<float>(quality);
  config.alpha_compression = 1;
  config.thread_level = 0;
  if (!WebPValidateConfig(&config)) return fail(msg::fill(msg::kWebpBadQuality, quality));

  if (image.width == 0 || image.height == 0 || image.width > WEBP_MAX_DIMENSION ||
      image.height > WEBP_MAX_DIMENSION) {
    return fail(describe(VP8_ENC_ERROR_BAD_DIMENSION));
  }

  // RGB and RGBA are imported directly (RGB gets an opaque alpha); every
  // other type goes through an RGBA8 copy.
  const Image* src = &image;
  Image converted;
  if (image.type != PixelType::Rgba8 && image.type != PixelType::Rgb8) {
    auto rgba = to_rgba8(image);
    if (!rgba) return fail(rgba.error());
    converted = std::move(*rgba);
    src = &converted;
  }

  Picture p;
  p.pic.width = static_cast<int>(src->width);
  p.pic.height = static_cast<int>(src->height);
  p.pic.use_argb = 1;
  p.pic.writer = WebPMemoryWrite;
  p.pic.custom_ptr = &p.writer;
  const int stride = static_cast<int>(src->stride());
  const int imported = src->type == PixelType::Rgba8 ? WebPPictureImportRGBA(&p.pic, src->pixels.data(), stride)
                                                     : WebPPictureImportRGB(&p.pic, src->pixels.data(), stride);
  if (!imported) return fail(describe(p.pic.error_code == VP8_ENC_OK ? VP8_ENC_ERROR_OUT_OF_MEMORY : p.pic.error_code));
  if (!WebPEncode(&config, &p.pic)) return fail(describe(p.pic.error_code));

  if (auto w = write_file_atomic(path, {p.writer.mem, p.writer.size}, mode); !w) {
    return std::unexpected(write_failure(msg::kWriteWebpFailed, w.error(), path));
  }
  return {};
}

}  // namespace vantorel::encoders
