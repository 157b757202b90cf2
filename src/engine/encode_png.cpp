// PNG output: filter Sub on every row, one fast deflate pass over the filtered
// rows (libdeflate), chunks written by hand with no metadata. Colour type and
// bit depth follow the image; 16-bit samples go big-endian to the file.
#include <libdeflate.h>

#include <array>
#include <climits>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/encoders.hpp"
#include "messages.hpp"

namespace vantorel::encoders {
namespace {

// libdeflate's level 1: its fastest single-pass matcher.
constexpr int kDeflateLevel = 1;
// IDAT payloads are cut at this size.
constexpr std::size_t kIdatChunk = std::size_t{256} << 10;
constexpr std::uint8_t kFilterSub = 1;
constexpr std::uint32_t kMaxPngSide = 0x7fffffff;

struct DeflateFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
thread_local std::unique_ptr<libdeflate_compressor, DeflateFree> t_deflate;

struct PngLayout {
  std::uint8_t bit_depth;
  std::uint8_t colour_type;
};

std::expected<PngLayout, std::string> layout_of(PixelType type) {
  switch (type) {
    case PixelType::Gray8: return PngLayout{8, 0};
    case PixelType::GrayA8: return PngLayout{8, 4};
    case PixelType::Rgb8: return PngLayout{8, 2};
    case PixelType::Rgba8: return PngLayout{8, 6};
    case PixelType::Gray16: return PngLayout{16, 0};
    case PixelType::GrayA16: return PngLayout{16, 4};
    case PixelType::Rgb16: return PngLayout{16, 2};
    case PixelType::Rgba16: return PngLayout{16, 6};
    case PixelType::RgbF32:
    case PixelType::RgbaF32: break;
  }
  return std::unexpected(std::string(msg::kPngFloatSamples));
}

// out[i] = in[i] - in[i - bpp] over one row of 8-bit samples.
void sub_row8(const std::uint8_t* __restrict in, std::uint8_t* __restrict out, std::size_t n, std::size_t bpp) {
  std::memcpy(out, in, bpp);
  std::size_t i = bpp;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i - bpp));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(cur, left));
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(in[i] - in[i - bpp]);
}

// The same over native-order 16-bit samples, giving the Sub filter of their
// big-endian bytes.
void sub_row16(const std::uint8_t* in_bytes, std::uint8_t* __restrict out, std::size_t samples, std::size_t channels) {
  for (std::size_t k = 0; k < samples; ++k) {
    std::uint16_t cur;
    std::memcpy(&cur, in_bytes + 2 * k, 2);
    std::uint16_t left = 0;
    if (k >= channels) std::memcpy(&left, in_bytes + 2 * (k - channels), 2);
    out[2 * k] = static_cast<std::uint8_t>((cur >> 8) - (left >> 8));
    out[2 * k + 1] = static_cast<std::uint8_t>((cur & 0xff) - (left & 0xff));
  }
}

void put_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Writes one chunk: length, type, data, CRC of type and data.
bool put_chunk(const ByteSink& sink, const char (&type)[5], std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 8> head;
  put_be32(head.data(), static_cast<std::uint32_t>(data.size()));
  std::memcpy(head.data() + 4, type, 4);
  std::uint32_t crc = libdeflate_crc32(0, head.data() + 4, 4);
  // libdeflate_crc32 restarts from 0 when given a null buffer (IEND's data).
  if (!data.empty()) crc = libdeflate_crc32(crc, data.data(), data.size());
  std::array<std::uint8_t, 4> tail;
  put_be32(tail.data(), crc);
  return sink(head) && sink(data) && sink(tail);
}

// Filters every row into one buffer and deflates it as one zlib stream.
std::expected<PixelBuffer, std::string> compress_rows(const Image& image, std::size_t& compressed_size) {
  const std::size_t row = image.stride();
  const std::size_t bpp = bytes_per_pixel(image.type);
  const bool wide = bytes_per_channel(image.type) == 2;
  const std::size_t filtered_size = (row + 1) * image.height;

  auto filtered = PixelBuffer::allocate(filtered_size);
  if (!filtered) return std::unexpected(filtered.error());
  const std::uint8_t* in = image.pixels.data();
  std::uint8_t* out = filtered->data();
  for (std::uint32_t y = 0; y < image.height; ++y, in += row, out += row + 1) {
    out[0] = kFilterSub;
    if (wide) {
      sub_row16(in, out + 1, row / 2, channel_count(image.type));
    } else {
      sub_row8(in, out + 1, row, bpp);
    }
  }

  if (!t_deflate) {
    t_deflate.reset(libdeflate_alloc_compressor(kDeflateLevel));
    if (!t_deflate) return std::unexpected(std::string(msg::kOutOfMemory));
  }
  const std::size_t bound = libdeflate_zlib_compress_bound(t_deflate.get(), filtered_size);
  auto zdata = PixelBuffer::allocate(bound);
  if (!zdata) return std::unexpected(zdata.error());
  compressed_size =
      libdeflate_zlib_compress(t_deflate.get(), filtered->data(), filtered_size, zdata->data(), zdata->size());
  if (compressed_size == 0) return std::unexpected(std::string(msg::kOutOfMemory));
  return std::move(*zdata);
}

std::expected<void, std::string> write_png(const Image& image, const ByteSink& sink) {
  auto layout = layout_of(image.type);
  if (!layout) return std::unexpected(layout.error());
  if (image.width == 0 || image.height == 0 || image.width > kMaxPngSide || image.height > kMaxPngSide) {
    return std::unexpected(msg::fill(msg::kPngBadSize, image.width, image.height));
  }

  std::size_t zsize = 0;
  auto zdata = compress_rows(image, zsize);
  if (!zdata) return std::unexpected(zdata.error());

  static constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::array<std::uint8_t, 13> ihdr{};
  put_be32(ihdr.data(), image.width);
  put_be32(ihdr.data() + 4, image.height);
  ihdr[8] = layout->bit_depth;
  ihdr[9] = layout->colour_type;  // compression, filter method and interlace stay 0

  bool ok = sink(kSignature) && put_chunk(sink, "IHDR", ihdr);
  for (std::size_t at = 0; ok && at < zsize; at += kIdatChunk) {
    ok = put_chunk(sink, "IDAT", {zdata->data() + at, std::min(kIdatChunk, zsize - at)});
  }
  ok = ok && put_chunk(sink, "IEND", {});
  // A failed write is reported by the writer itself.
  return ok ? std::expected<void, std::string>{} : std::unexpected(std::string{});
}

}  // namespace

std::expected<void, std::string> png(const Image& image, const std::filesystem::path& path, Publish mode) {
  auto r = write_file_streamed(path, mode, [&](const ByteSink& sink) { return write_png(image, sink); });
  if (r) return {};
  const StreamError& e = r.error();
  if (e.from_producer) return std::unexpected(msg::fill(msg::kEncodeFailed, e.producer_error));
  switch (e.write.kind) {
    case WriteError::Kind::Write: return std::unexpected(msg::fill(msg::kEncodeFailed, e.write.cause));
    case WriteError::Kind::Create:
    case WriteError::Kind::Publish:
    case WriteError::Kind::AlreadyExists: break;
  }
  return std::unexpected(write_failure(msg::kCreateOutputFailed, e.write, path));
}

}  // namespace vantorel::encoders
