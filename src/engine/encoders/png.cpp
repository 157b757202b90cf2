/*
 * Encodes an image, or RGBA rows handed over one at a time, as PNG, writing every byte through the
 * caller's ByteSink. Both entry points wrap their pixels in a Source whose callback gives rows top
 * to bottom, and encode picks one of two writers from the options. The Libdeflate writer
 * Sub-filters all rows into one buffer, compresses it in a single call with a compressor kept per
 * thread, and writes the signature and chunks itself. The Zlib writer streams rows through libpng,
 * with ZlibWriter owning libpng's objects and holding its error text across the longjmp.
 */
#include "engine/encoders/png.hpp"

#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "messages.hpp"

namespace vantorel::encoders {
namespace {

// The pixels as both writers read them: rows of one pixel type, asked for
// top to bottom, each once.
struct Source {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelType type = PixelType::Rgba8;
  std::function<const std::uint8_t*(std::uint32_t y)> row;
};

struct PngLayout {
  std::uint8_t bit_depth;
  std::uint8_t colour_type;
};

// Only the eight integer types have a PNG layout; both float types fall through to the
// float-samples error.
std::expected<PngLayout, std::string> layout_of(PixelType type) {
  switch (type) {
    case PixelType::Gray8: return PngLayout{8, PNG_COLOR_TYPE_GRAY};
    case PixelType::GrayA8: return PngLayout{8, PNG_COLOR_TYPE_GRAY_ALPHA};
    case PixelType::Rgb8: return PngLayout{8, PNG_COLOR_TYPE_RGB};
    case PixelType::Rgba8: return PngLayout{8, PNG_COLOR_TYPE_RGB_ALPHA};
    case PixelType::Gray16: return PngLayout{16, PNG_COLOR_TYPE_GRAY};
    case PixelType::GrayA16: return PngLayout{16, PNG_COLOR_TYPE_GRAY_ALPHA};
    case PixelType::Rgb16: return PngLayout{16, PNG_COLOR_TYPE_RGB};
    case PixelType::Rgba16: return PngLayout{16, PNG_COLOR_TYPE_RGB_ALPHA};
    case PixelType::RgbF32:
    case PixelType::RgbaF32: break;
  }
  return std::unexpected(std::string(msg::kPngFloatSamples));
}

// ---- Libdeflate: filter Sub, one deflate call, chunks written here ----

// IDAT payloads are cut at this size.
constexpr std::size_t kIdatChunk = std::size_t{256} << 10;
constexpr std::uint8_t kFilterSub = 1;
// PNG's own limit on each side, since IHDR stores width and height as 31-bit values.
constexpr std::uint32_t kMaxPngSide = 0x7fffffff;

struct DeflateFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
// One compressor per thread, kept for the next image at the same level.
struct ThreadDeflate {
  std::unique_ptr<libdeflate_compressor, DeflateFree> compressor;
  int level = -1;
};
// thread_local, so threads never share or lock a compressor; it lives until its thread ends.
thread_local ThreadDeflate t_deflate;

// out[i] = in[i] - in[i - bpp] over one row of 8-bit samples.
void sub_row8(const std::uint8_t* __restrict in, std::uint8_t* __restrict out, std::size_t n, std::size_t bpp) {
  // The first pixel has no left neighbour, which counts as 0, so its bytes pass through unchanged.
  std::memcpy(out, in, bpp);
  std::size_t i = bpp;
#if defined(__SSE2__)
  // Sub reads unfiltered input bytes only, never earlier outputs, so 16 bytes can be subtracted at
  // once; bytes wrap mod 256, as in the scalar tail.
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
  // High and low bytes are subtracted separately with byte wraparound, as Sub works on the file's
  // big-endian bytes. Example: cur 0x0102, left 0x00FF gives 0x01 and 0x03.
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
  // The CRC covers the type and the data but not the length field.
  std::uint32_t crc = libdeflate_crc32(0, head.data() + 4, 4);
  // libdeflate_crc32 restarts from 0 when given a null buffer (IEND's data).
  if (!data.empty()) crc = libdeflate_crc32(crc, data.data(), data.size());
  std::array<std::uint8_t, 4> tail;
  put_be32(tail.data(), crc);
  return sink(head) && sink(data) && sink(tail);
}

// Filters every row into one buffer and deflates it as one zlib stream.
std::expected<PixelBuffer, std::string> compress_rows(const Source& source, int level, std::size_t& compressed_size) {
  // Each filtered row gains one leading filter-type byte. Example: width 100 RGBA8, height 50: row
  // is 400 bytes, filtered_size is 401 × 50 = 20050.
  const std::size_t row = std::size_t{source.width} * bytes_per_pixel(source.type);
  const std::size_t bpp = bytes_per_pixel(source.type);
  const bool wide = bytes_per_channel(source.type) == 2;
  const std::size_t filtered_size = (row + 1) * source.height;

  auto filtered = PixelBuffer::allocate(filtered_size);
  if (!filtered) return std::unexpected(filtered.error());
  std::uint8_t* out = filtered->data();
  for (std::uint32_t y = 0; y < source.height; ++y, out += row + 1) {
    const std::uint8_t* in = source.row(y);
    out[0] = kFilterSub;
    if (wide) {
      // row / 2 is the number of 16-bit samples in the row.
      sub_row16(in, out + 1, row / 2, channel_count(source.type));
    } else {
      sub_row8(in, out + 1, row, bpp);
    }
  }

  // A failed allocation leaves the compressor null, so the next call tries again even at the same
  // level.
  if (!t_deflate.compressor || t_deflate.level != level) {
    t_deflate.compressor.reset(libdeflate_alloc_compressor(level));
    t_deflate.level = level;
    if (!t_deflate.compressor) return std::unexpected(std::string(msg::kOutOfMemory));
  }
  libdeflate_compressor* deflate = t_deflate.compressor.get();
  // With a buffer of the bound's size compression cannot run out of room, so a zero result is
  // reported as out of memory.
  const std::size_t bound = libdeflate_zlib_compress_bound(deflate, filtered_size);
  auto zdata = PixelBuffer::allocate(bound);
  if (!zdata) return std::unexpected(zdata.error());
  compressed_size = libdeflate_zlib_compress(deflate, filtered->data(), filtered_size, zdata->data(), zdata->size());
  if (compressed_size == 0) return std::unexpected(std::string(msg::kOutOfMemory));
  return std::move(*zdata);
}

std::expected<void, std::string> write_libdeflate(const Source& source, const PngOptions& options,
                                                  const ByteSink& sink) {
  if (options.filter != PngFilter::Sub) return std::unexpected(std::string(msg::kPngFilterNeedsZlib));
  auto layout = layout_of(source.type);
  if (!layout) return std::unexpected(layout.error());
  // PNG does not allow a side of 0; both sides are checked before any row is asked for.
  if (source.width == 0 || source.height == 0 || source.width > kMaxPngSide || source.height > kMaxPngSide) {
    return std::unexpected(msg::fill(msg::kPngBadSize, source.width, source.height));
  }

  std::size_t zsize = 0;
  auto zdata = compress_rows(source, options.level, zsize);
  if (!zdata) return std::unexpected(zdata.error());

  static constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::array<std::uint8_t, 13> ihdr{};
  put_be32(ihdr.data(), source.width);
  put_be32(ihdr.data() + 4, source.height);
  ihdr[8] = layout->bit_depth;
  ihdr[9] = layout->colour_type;  // compression, filter method and interlace stay 0

  // Each && stops at the first failed sink write, and so does the IDAT loop's condition.
  bool ok = sink(kSignature) && put_chunk(sink, "IHDR", ihdr);
  // Example: 600 KiB of zlib data goes out as IDAT chunks of 256, 256 and 88 KiB.
  for (std::size_t at = 0; ok && at < zsize; at += kIdatChunk) {
    ok = put_chunk(sink, "IDAT", {zdata->data() + at, std::min(kIdatChunk, zsize - at)});
  }
  ok = ok && put_chunk(sink, "IEND", {});
  // A failed write is described by the sink's owner.
  return ok ? std::expected<void, std::string>{} : std::unexpected(std::string{});
}

// ---- Zlib: libpng, streaming ----

// Owns libpng's write objects for one file. libpng reports errors by
// longjmp; the frames it jumps over (its own and the callbacks below) hold
// only trivially destructible objects, and everything that must be released
// lives here.
class ZlibWriter {
 public:
  explicit ZlibWriter(const ByteSink& sink) : sink_(sink) {}
  // run may have created png_ without info_, so the info pointer is passed only when it exists.
  ~ZlibWriter() {
    if (png_) png_destroy_write_struct(&png_, info_ ? &info_ : nullptr);
  }
  ZlibWriter(const ZlibWriter&) = delete;
  ZlibWriter& operator=(const ZlibWriter&) = delete;

  std::expected<void, std::string> run(const Source& source, PngLayout layout, const PngOptions& options) {
    // this becomes libpng's error pointer, so on_error can reach error_.
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, on_error, on_warning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    if (png_ == nullptr || info_ == nullptr) return std::unexpected(std::string(msg::kPngWriterUnavailable));
    if (!write(source, layout, options)) return std::unexpected(std::string(error_));
    return {};
  }

 private:
  static void on_error(png_structp png, png_const_charp message) {
    auto* self = static_cast<ZlibWriter*>(png_get_error_ptr(png));
    // The text is copied into error_, cut to 255 characters, so run can return it after the jump.
    std::snprintf(self->error_, sizeof self->error_, "%s", message);
    // Control returns to the setjmp in write, which then returns false.
    png_longjmp(png, 1);
  }

  static void on_warning(png_structp, png_const_charp) {}

  static void on_write(png_structp png, png_bytep data, std::size_t length) {
    auto* self = static_cast<ZlibWriter*>(png_get_io_ptr(png));
    // The sink's owner describes a failed write; this text is not shown.
    if (!self->sink_(std::span<const std::uint8_t>(data, length))) png_error(png, "write failed");
  }

  static void on_flush(png_structp) {}

  // False after a library error (its text in error_).
  bool write(const Source& source, PngLayout layout, const PngOptions& options) {
    // The setjmp sits in write's frame, which stays live while every libpng call below runs.
    if (setjmp(png_jmpbuf(png_))) return false;
    png_set_write_fn(png_, this, on_write, on_flush);
    // Raises libpng's default width and height limits so that only the format's 2^31 - 1 applies.
    png_set_user_limits(png_, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_IHDR(png_, info_, source.width, source.height, layout.bit_depth, layout.colour_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png_, options.level);
    // Sub forces that filter on every row; Adaptive lets libpng choose per row among all five.
    png_set_filter(png_, PNG_FILTER_TYPE_BASE, options.filter == PngFilter::Sub ? PNG_FILTER_SUB : PNG_ALL_FILTERS);
    png_write_info(png_, info_);
    if (layout.bit_depth == 16) png_set_swap(png_);  // native little-endian samples
    for (std::uint32_t y = 0; y < source.height; ++y) png_write_row(png_, source.row(y));
    png_write_end(png_, nullptr);
    return true;
  }

  // Held by reference, so the sink must outlive the writer, which it does within write_zlib's
  // call.
  const ByteSink& sink_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  char error_[256] = {};
};

std::expected<void, std::string> write_zlib(const Source& source, const PngOptions& options, const ByteSink& sink) {
  auto layout = layout_of(source.type);
  if (!layout) return std::unexpected(layout.error());
  ZlibWriter writer(sink);
  return writer.run(source, *layout, options);
}

// Zlib goes to libpng; Libdeflate, and any other value, goes to the libdeflate writer.
std::expected<void, std::string> encode(const Source& source, const PngOptions& options, const ByteSink& sink) {
  switch (options.deflate) {
    case PngDeflate::Zlib: return write_zlib(source, options, sink);
    case PngDeflate::Libdeflate: break;
  }
  return write_libdeflate(source, options, sink);
}

}  // namespace

std::expected<void, std::string> encode_png(const Image& image, const PngOptions& options, const ByteSink& sink) {
  // Row y starts stride × y bytes into the pixels.
  const std::size_t stride = image.stride();
  const Source source{image.width, image.height, image.type,
                      [&](std::uint32_t y) { return image.pixels.data() + stride * y; }};
  return encode(source, options, sink);
}

std::expected<void, std::string> encode_png(const RgbaRows& rows, const PngOptions& options, const ByteSink& sink) {
  // RgbaRows are 8-bit RGBA, so the pixel type is fixed at Rgba8.
  return encode(Source{rows.width, rows.height, PixelType::Rgba8, rows.row}, options, sink);
}

}  // namespace vantorel::encoders
