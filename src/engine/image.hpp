// Decoded images as the engine passes them around.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace vantorel {

// The most memory a decoder may reserve for one image's pixels. Decoders
// check it from the header, before allocating, and the codec libraries'
// own limits are set from it. The fuzz build sets a small one
// (VANTOREL_FUZZ_MAX_IMAGE_BYTES, from the top-level CMakeLists.txt), so that
// decoding any fuzz input honestly stays under libFuzzer's allocation limit
// and a request beyond it shows a length taken from the file unchecked.
#ifdef VANTOREL_FUZZ_MAX_IMAGE_BYTES
inline constexpr std::uint64_t kMaxImageBytes = VANTOREL_FUZZ_MAX_IMAGE_BYTES;
#else
inline constexpr std::uint64_t kMaxImageBytes = 512ull * 1024 * 1024;
#endif

// The pixel types and the two switches below are tables, a row per channel
// count or sample size.
// clang-format off
enum class PixelType : std::uint8_t {
  Gray8, GrayA8, Rgb8, Rgba8,
  Gray16, GrayA16, Rgb16, Rgba16,
  RgbF32, RgbaF32,
};

constexpr unsigned channel_count(PixelType t) {
  switch (t) {
    case PixelType::Gray8: case PixelType::Gray16: return 1;
    case PixelType::GrayA8: case PixelType::GrayA16: return 2;
    case PixelType::Rgb8: case PixelType::Rgb16: case PixelType::RgbF32: return 3;
    case PixelType::Rgba8: case PixelType::Rgba16: case PixelType::RgbaF32: return 4;
  }
  return 0;
}

constexpr unsigned bytes_per_channel(PixelType t) {
  switch (t) {
    case PixelType::Gray8: case PixelType::GrayA8: case PixelType::Rgb8: case PixelType::Rgba8: return 1;
    case PixelType::Gray16: case PixelType::GrayA16: case PixelType::Rgb16: case PixelType::Rgba16: return 2;
    case PixelType::RgbF32: case PixelType::RgbaF32: return 4;
  }
  return 0;
}
// clang-format on

constexpr unsigned bytes_per_pixel(PixelType t) { return channel_count(t) * bytes_per_channel(t); }
constexpr bool has_alpha(PixelType t) { return channel_count(t) == 2 || channel_count(t) == 4; }

// Uninitialised, move-only pixel storage. Blocks of 2 MiB and more are
// mapped on their own in whole huge pages, so a decoded photo faults in
// 2 MiB at a time rather than 4 KiB, and goes back to the system as soon as
// it is freed.
class PixelBuffer {
 public:
  PixelBuffer() = default;
  PixelBuffer(PixelBuffer&& other) noexcept;
  PixelBuffer& operator=(PixelBuffer&& other) noexcept;
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;
  ~PixelBuffer();

  // `size` bytes of uninitialised memory, or an error text when they cannot
  // be had. Never throws.
  static std::expected<PixelBuffer, std::string> allocate(std::size_t size);

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  void release() noexcept;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Pixels row by row from the top, rows packed (stride = width * bytes per
// pixel), channels in R, G, B, A order (grey first, then alpha), 16-bit and
// float samples in native byte order. Alpha is straight, never premultiplied.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelType type = PixelType::Rgba8;
  PixelBuffer pixels;

  std::size_t stride() const { return std::size_t{width} * bytes_per_pixel(type); }
  std::size_t byte_size() const { return stride() * height; }

  // An image of the given size and type with uninitialised pixels; fails
  // when the byte count overflows or the memory cannot be had.
  static std::expected<Image, std::string> create(std::uint32_t width, std::uint32_t height, PixelType type);
};

}  // namespace vantorel
