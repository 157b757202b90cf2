// JPEG through libjpeg-turbo's TurboJPEG interface: straight to packed RGB
// (or grey), accurate integer IDCT, fancy upsampling, full size.
#include <turbojpeg.h>

#include "engine/formats/formats.hpp"
#include "messages.hpp"

namespace vantorel::formats {
namespace {

// One decompressor per thread, kept for the thread's life: batch workers
// decode photo after photo without setting one up each time.
// A handle that failed is replaced: TurboJPEG does not always reset its
// state after an error, and the next image would inherit it.
struct Decompressor {
  tjhandle handle = tjInitDecompress();
  Decompressor() = default;
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  ~Decompressor() {
    if (handle) tjDestroy(handle);
  }
  // The handle's error text, then a fresh handle.
  std::string fail() {
    std::string text = tjGetErrorStr2(handle);
    tjDestroy(handle);
    handle = tjInitDecompress();
    return text;
  }
};

// Whether the data reaches an EOI marker when walked segment by segment
// (entropy-coded data skipped up to the next marker). libjpeg only warns
// when the data ends early and then makes up the rest of the image, which
// for a cut file claiming a large size means decoding it all for nothing:
// a file without its end is refused before decoding.
bool reaches_end_marker(Bytes data) {
  const std::uint8_t* p = data.data();
  const std::size_t n = data.size();
  std::size_t i = 2;  // after SOI
  while (i + 1 < n) {
    if (p[i] != 0xFF) {
      ++i;  // stray byte between segments: libjpeg skips these too
      continue;
    }
    const std::uint8_t marker = p[i + 1];
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    i += 2;
    if (marker == 0xD9) return true;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
    if (i + 1 >= n) return false;
    const std::size_t length = std::size_t{p[i]} << 8 | p[i + 1];
    if (length < 2) return false;
    i += length;
    if (marker != 0xDA) continue;
    // Entropy-coded data after SOS runs to the next marker other than a
    // stuffed zero or a restart marker.
    while (i + 1 < n) {
      const void* ff = std::memchr(p + i, 0xFF, n - 1 - i);
      if (!ff) return false;
      i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - p);
      const std::uint8_t next = p[i + 1];
      if (next != 0 && !(next >= 0xD0 && next <= 0xD7)) break;
      i += 2;
    }
  }
  return false;
}

// Adobe CMYK as libjpeg delivers it (inverted) to RGB.
void cmyk_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i, cmyk += 4, rgb += 3) {
    const unsigned k = cmyk[3];
    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<std::uint8_t>((cmyk[c] * k + 127) / 255);
  }
}

}  // namespace

Decoded decode_jpeg(Bytes data) {
  thread_local Decompressor tj;
  if (!tj.handle) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));
  if (data.size() < 4) return std::unexpected(msg::fill(msg::kTruncatedData, msg::kFormatJpeg));
  if (data[0] != 0xFF || data[1] != 0xD8) return std::unexpected(msg::fill(msg::kInvalidHeader, msg::kFormatJpeg));
  // The TurboJPEG interface counts bytes in an unsigned long.
  const auto size = static_cast<unsigned long>(data.size());

  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.handle, data.data(), size, &width, &height, &subsampling, &colorspace) != 0) {
    return std::unexpected(tj.fail());
  }
  if (width <= 0 || height <= 0) return std::unexpected(msg::fill(msg::kImageEmpty, msg::kFormatJpeg));

  const bool gray = colorspace == TJCS_GRAY;
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  if (!within_limit(std::uint64_t(width), std::uint64_t(height), cmyk ? 4 : gray ? 1 : 3)) {
    return std::unexpected(too_large(std::uint64_t(width), std::uint64_t(height)));
  }
  if (!reaches_end_marker(data)) return std::unexpected(msg::fill(msg::kTruncatedData, msg::kFormatJpeg));
  auto image = new_image(msg::kFormatJpeg, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                         gray ? PixelType::Gray8 : PixelType::Rgb8);
  if (!image) return image;

  // CMYK has no direct RGB output in libjpeg: decode to CMYK first.
  PixelBuffer cmyk_pixels;
  if (cmyk) {
    auto buffer = PixelBuffer::allocate(std::size_t{image->width} * image->height * 4);
    if (!buffer) return std::unexpected(buffer.error());
    cmyk_pixels = std::move(*buffer);
  }
  std::uint8_t* out = cmyk ? cmyk_pixels.data() : image->pixels.data();
  const int format = gray ? TJPF_GRAY : cmyk ? TJPF_CMYK : TJPF_RGB;
  const int pitch = width * tjPixelSize[format];  // JPEG sides are 16-bit: no overflow

  // Accurate DCT and fancy upsampling are the defaults; the scan limit keeps
  // a hostile progressive file from taking minutes.
  if (tjDecompress2(tj.handle, data.data(), size, out, width, pitch, height, format, TJFLAG_LIMITSCANS) != 0) {
    // A warning means damaged but complete data (the end marker is there):
    // the image decodes, as in other viewers.
    if (tjGetErrorCode(tj.handle) != TJERR_WARNING) return std::unexpected(tj.fail());
  }
  if (cmyk) cmyk_to_rgb(cmyk_pixels.data(), image->pixels.data(), std::size_t{image->width} * image->height);
  return image;
}

}  // namespace vantorel::formats
