// WebP output: libwebp lossy at the default preset, compressed alpha, encoded
// on the calling thread.
#include <webp/encode.h>

#include <algorithm>
#include <cstring>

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

// A picture that owns only its memory, for the strips of import_in_strips.
struct StripPicture {
  WebPPicture pic;
  StripPicture() { WebPPictureInit(&pic); }
  ~StripPicture() { WebPPictureFree(&pic); }
  StripPicture(const StripPicture&) = delete;
  StripPicture& operator=(const StripPicture&) = delete;
};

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

// Copies `rows` rows of `bytes` bytes from one plane to another.
void copy_plane(const std::uint8_t* from, int from_stride, std::uint8_t* to, int to_stride, std::size_t bytes,
                int rows) {
  for (int r = 0; r < rows; ++r) std::memcpy(to + std::ptrdiff_t{to_stride} * r, from + std::ptrdiff_t{from_stride} * r, bytes);
}

// Types other than RGB8 and RGBA8: converted to RGBA8 a strip of rows at a
// time, each strip turned into YUV(A) by libwebp's own import into a small
// picture and copied into the whole picture's planes. libwebp converts two
// rows at a time, independently of the others (chroma averaged over row
// pairs, alpha-weighted only where a pair is not opaque), so an even strip
// height gives exactly the planes of importing the whole RGBA image at once,
// without ever holding that RGBA copy (four times the size of a grey image).
// False (with the picture's error code set) when libwebp fails.
std::expected<bool, std::string> import_in_strips(const Image& image, WebPPicture& pic) {
  constexpr std::uint32_t kStripRows = 16;  // even
  pic.use_argb = 0;
  pic.colorspace = has_alpha(image.type) ? WEBP_YUV420A : WEBP_YUV420;
  if (!WebPPictureAlloc(&pic)) return false;
  auto rgba = PixelBuffer::allocate(std::size_t{image.width} * 4 * kStripRows);
  if (!rgba) return std::unexpected(rgba.error());

  StripPicture strip;
  strip.pic.use_argb = 0;
  strip.pic.width = pic.width;
  const std::size_t width = image.width;
  const std::size_t uv_width = (width + 1) / 2;
  for (std::uint32_t y = 0; y < image.height; y += kStripRows) {
    const std::uint32_t rows = std::min(kStripRows, image.height - y);
    pixels_to_rgba8(image.type, image.pixels.data() + image.stride() * y, width * rows, rgba->data());
    strip.pic.height = static_cast<int>(rows);
    if (!WebPPictureImportRGBA(&strip.pic, rgba->data(), static_cast<int>(width * 4))) {
      pic.error_code = strip.pic.error_code == VP8_ENC_OK ? VP8_ENC_ERROR_OUT_OF_MEMORY : strip.pic.error_code;
      return false;
    }
    const int r = static_cast<int>(rows);
    const int uv_rows = (r + 1) / 2;
    copy_plane(strip.pic.y, strip.pic.y_stride, pic.y + std::ptrdiff_t{pic.y_stride} * y, pic.y_stride, width, r);
    const std::ptrdiff_t uv_at = std::ptrdiff_t{pic.uv_stride} * (y / 2);
    copy_plane(strip.pic.u, strip.pic.uv_stride, pic.u + uv_at, pic.uv_stride, uv_width, uv_rows);
    copy_plane(strip.pic.v, strip.pic.uv_stride, pic.v + uv_at, pic.uv_stride, uv_width, uv_rows);
    if (pic.a) {
      std::uint8_t* a = pic.a + std::ptrdiff_t{pic.a_stride} * y;
      if (strip.pic.a) {
        copy_plane(strip.pic.a, strip.pic.a_stride, a, pic.a_stride, width, r);
      } else {
        // An opaque strip gets no alpha plane of its own.
        for (int k = 0; k < r; ++k) std::memset(a + std::ptrdiff_t{pic.a_stride} * k, 0xff, width);
      }
    }
  }
  return true;
}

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

  Picture p;
  p.pic.width = static_cast<int>(image.width);
  p.pic.height = static_cast<int>(image.height);
  p.pic.writer = WebPMemoryWrite;
  p.pic.custom_ptr = &p.writer;
  bool imported = false;
  if (image.type == PixelType::Rgba8 || image.type == PixelType::Rgb8) {
    // RGB and RGBA are imported directly (RGB gets an opaque alpha).
    p.pic.use_argb = 1;
    const int stride = static_cast<int>(image.stride());
    imported = image.type == PixelType::Rgba8 ? WebPPictureImportRGBA(&p.pic, image.pixels.data(), stride)
                                              : WebPPictureImportRGB(&p.pic, image.pixels.data(), stride);
  } else {
    auto strips = import_in_strips(image, p.pic);
    if (!strips) return fail(strips.error());
    imported = *strips;
  }
  if (!imported) return fail(describe(p.pic.error_code == VP8_ENC_OK ? VP8_ENC_ERROR_OUT_OF_MEMORY : p.pic.error_code));
  if (!WebPEncode(&config, &p.pic)) return fail(describe(p.pic.error_code));

  if (auto w = write_file_atomic(path, {p.writer.mem, p.writer.size}, mode); !w) {
    return std::unexpected(write_failure(msg::kWriteWebpFailed, w.error(), path));
  }
  return {};
}

}  // namespace vantorel::encoders
