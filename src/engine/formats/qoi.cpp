// QOI through qoi.h. qoi.h repeats the last pixel when the data runs out, so
// the chunk stream is walked first: it must cover every pixel and be followed
// by the end marker, or the file is cut short.
#include <cstdlib>
#include <cstring>

#define QOI_NO_STDIO
#define QOI_IMPLEMENTATION
#include <qoi.h>

#include <climits>
#include <memory>

#include "engine/formats/formats.hpp"
#include "messages.hpp"

namespace vantorel::formats {
namespace {

constexpr std::size_t kHeaderSize = 14;
constexpr std::uint8_t kEndMarker[8] = {0, 0, 0, 0, 0, 0, 0, 1};

// Whether the chunks after the header describe `pixels` pixels and the end
// marker follows them.
bool stream_is_complete(Bytes data, std::uint64_t pixels) {
  std::size_t p = kHeaderSize;
  std::uint64_t count = 0;
  const std::size_t n = data.size();
  while (count < pixels) {
    if (p >= n) return false;
    const std::uint8_t b = data[p];
    if (b == QOI_OP_RGB) p += 4;
    else if (b == QOI_OP_RGBA) p += 5;
    else if ((b & 0xC0) == QOI_OP_LUMA) p += 2;
    else p += 1;
    count += (b & 0xC0) == QOI_OP_RUN && b < QOI_OP_RGB ? (b & 0x3Fu) + 1 : 1;
  }
  return p <= n && n - p >= sizeof kEndMarker && std::memcmp(data.data() + p, kEndMarker, sizeof kEndMarker) == 0;
}

}  // namespace

Decoded decode_qoi_whole(Bytes data) {
  ByteReader r(data);
  const std::uint32_t magic = r.u32be();
  const std::uint32_t width = r.u32be();
  const std::uint32_t height = r.u32be();
  const std::uint8_t channels = r.u8();
  const std::uint8_t colorspace = r.u8();
  if (!r.ok()) return std::unexpected(msg::fill(msg::kTruncatedData, msg::kFormatQoi));
  if (magic != 0x716f6966u /* "qoif" */ || (channels != 3 && channels != 4) || colorspace > 1) {
    return std::unexpected(msg::fill(msg::kInvalidHeader, msg::kFormatQoi));
  }
  const PixelType type = channels == 4 ? PixelType::Rgba8 : PixelType::Rgb8;
  if (width == 0 || height == 0) return std::unexpected(msg::fill(msg::kImageEmpty, msg::kFormatQoi));
  if (!within_limit(width, height, channels) || data.size() > INT_MAX ||
      std::uint64_t{width} * height >= QOI_PIXELS_MAX) {
    return std::unexpected(too_large(width, height));
  }
  if (!stream_is_complete(data, std::uint64_t{width} * height)) {
    return std::unexpected(msg::fill(msg::kTruncatedData, msg::kFormatQoi));
  }
  auto image = new_image(msg::kFormatQoi, width, height, type);
  if (!image) return image;

  qoi_desc desc{};
  std::unique_ptr<std::uint8_t, decltype(&std::free)> pixels(
      static_cast<std::uint8_t*>(qoi_decode(data.data(), static_cast<int>(data.size()), &desc, channels)), &std::free);
  if (!pixels) return std::unexpected(msg::fill(msg::kInvalidData, msg::kFormatQoi));
  std::memcpy(image->pixels.data(), pixels.get(), image->pixels.size());
  return image;
}

Decoded decode_qoi(Source& in) { return with_whole_input(in, decode_qoi_whole); }

}  // namespace vantorel::formats
