#include "engine/convert.hpp"

#include <bit>
#include <cstring>

namespace vantorel {
namespace {

static_assert(std::endian::native == std::endian::little, "pixel packing below assumes a little-endian host");

// 16 bits to 8 with rounding: round(v * 255 / 65535) = round(v / 257), and
// v / 257 is never exactly halfway, so adding 128 and dividing rounds.
inline std::uint8_t narrow16(std::uint16_t v) { return static_cast<std::uint8_t>((v + 128u) / 257u); }

// Float to 8 bits: clamped to 0..1 (NaN counts as 0), scaled and rounded.
inline std::uint8_t narrow_float(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  // v * 255 is positive here, where adding 0.5 and truncating rounds to nearest.
  return static_cast<std::uint8_t>(v * 255.0f + 0.5f);  // NOLINT(bugprone-incorrect-roundings)
}

// Writes `count` pixels of `in_channels` samples each as 8-bit RGB(A) into
// `out`, `Out` channels a pixel (3 or 4); `narrow` turns one source sample
// into 8 bits.
template <unsigned Out, class T, class Narrow>
void expand(unsigned in_channels, const T* in, std::size_t count, std::uint8_t* out, Narrow narrow) {
  switch (in_channels) {
    case 1:
      for (std::size_t i = 0; i < count; ++i, in += 1, out += Out) {
        out[0] = out[1] = out[2] = narrow(in[0]);
        if constexpr (Out == 4) out[3] = 255;
      }
      break;
    case 2:
      for (std::size_t i = 0; i < count; ++i, in += 2, out += Out) {
        out[0] = out[1] = out[2] = narrow(in[0]);
        if constexpr (Out == 4) out[3] = narrow(in[1]);
      }
      break;
    case 3:
      for (std::size_t i = 0; i < count; ++i, in += 3, out += Out) {
        out[0] = narrow(in[0]);
        out[1] = narrow(in[1]);
        out[2] = narrow(in[2]);
        if constexpr (Out == 4) out[3] = 255;
      }
      break;
    default:
      for (std::size_t i = 0; i < count; ++i, in += 4, out += Out) {
        out[0] = narrow(in[0]);
        out[1] = narrow(in[1]);
        out[2] = narrow(in[2]);
        if constexpr (Out == 4) out[3] = narrow(in[3]);
      }
      break;
  }
}

// RGB to RGBA, the common case (every JPEG photo on its way to the resizer):
// four bytes are read and written at a time, the fourth one replaced by
// opaque alpha. The last pixel is done alone so as not to read past the end.
void rgb8_to_rgba8(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
  if (count == 0) return;
  for (std::size_t i = 0; i + 1 < count; ++i, in += 3, out += 4) {
    std::uint32_t v;
    std::memcpy(&v, in, 4);
    v |= 0xFF000000u;  // little-endian: the fourth byte is alpha
    std::memcpy(out, &v, 4);
  }
  out[0] = in[0];
  out[1] = in[1];
  out[2] = in[2];
  out[3] = 255;
}

template <unsigned Out>
void convert_pixels(PixelType type, const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
  constexpr PixelType kTarget = Out == 4 ? PixelType::Rgba8 : PixelType::Rgb8;
  if (count == 0) return;
  if (type == kTarget) {
    std::memcpy(out, in, count * Out);
    return;
  }
  if (Out == 4 && type == PixelType::Rgb8) {
    rgb8_to_rgba8(in, out, count);
    return;
  }
  const unsigned channels = channel_count(type);
  switch (bytes_per_channel(type)) {
    case 1: expand<Out>(channels, in, count, out, [](std::uint8_t v) { return v; }); break;
    case 2: expand<Out>(channels, reinterpret_cast<const std::uint16_t*>(in), count, out, narrow16); break;
    default: expand<Out>(channels, reinterpret_cast<const float*>(in), count, out, narrow_float); break;
  }
}

template <unsigned Out>
std::expected<Image, std::string> convert_to(const Image& image) {
  constexpr PixelType kTarget = Out == 4 ? PixelType::Rgba8 : PixelType::Rgb8;
  auto result = Image::create(image.width, image.height, kTarget);
  if (!result) return result;
  // Rows are packed: the whole image is one run of pixels.
  convert_pixels<Out>(image.type, image.pixels.data(), std::size_t{image.width} * image.height, result->pixels.data());
  return result;
}

}  // namespace

std::expected<Image, std::string> to_rgba8(const Image& image) { return convert_to<4>(image); }

std::expected<Image, std::string> to_rgb8(const Image& image) { return convert_to<3>(image); }

void pixels_to_rgba8(PixelType type, const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
  convert_pixels<4>(type, in, count, out);
}

void pixels_to_rgb8(PixelType type, const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
  convert_pixels<3>(type, in, count, out);
}

}  // namespace vantorel
