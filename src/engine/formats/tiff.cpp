// TIFF through libtiff, first directory only, read from the Source as
// libtiff asks for it.
//
// Grey and RGB images of 8 or 16 bits (with one alpha sample or none, in
// strips or tiles, chunky or planar) are read sample for sample, so 16-bit
// stays 16-bit. Everything else libtiff can render (palette, bilevel,
// 2/4-bit, YCbCr, CMYK, CIE Lab, old-style JPEG) goes through its RGBA
// interface as 8-bit. Rows come in stored order: the Orientation tag is not
// applied, like EXIF orientation elsewhere.
//
// The file is never mapped: libtiff reads and seeks through the Source, so a
// directory at the end of a large file costs a seek, and a size the limit
// refuses is refused after the header and the directory alone. Strips and
// tiles are read when their pixels are; libtiff grows its buffer for one as
// the bytes actually arrive, so a byte count that points past the end of
// the file fails on the missing bytes rather than reserving the count.
//
// libtiff reads the values of a directory entry (a text, a colour profile,
// an array of counts) into memory it grows in steps of 1 MiB, then 10 MiB,
// 100 MiB and 1000 MiB, reserving each step before it reads it: an entry
// declaring more values than the file holds would cost a megabyte in a file
// of a hundred bytes, and up to ten times what a larger file holds. So the
// first directory is walked before libtiff sees it, and an entry whose
// values reach past the end of the file by more than a small piece refuses
// the file as cut short, which is what libtiff's failed read says anyway.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/formats/formats.hpp"
#include "messages.hpp"

namespace vantorel::formats {
namespace {

struct TiffSource {
  Source& in;
  // libtiff asked for bytes past the end of the file.
  bool short_read = false;
  // A tag's data lies past the end of the file (see on_warning).
  bool cut_short = false;
  // libtiff reported a read that failed.
  bool read_failed = false;
  char error[200] = {};
};

tmsize_t on_read(thandle_t handle, void* out, tmsize_t size) {
  auto* src = static_cast<TiffSource*>(handle);
  if (size <= 0) return 0;
  const std::size_t got = src->in.read(out, static_cast<std::size_t>(size));
  if (got < static_cast<std::size_t>(size)) src->short_read = true;
  return static_cast<tmsize_t>(got);
}

tmsize_t on_write(thandle_t, void*, tmsize_t) { return -1; }

toff_t on_seek(thandle_t handle, toff_t offset, int whence) {
  auto* src = static_cast<TiffSource*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = src->in.tell();
  else if (whence == SEEK_END) base = src->in.size();
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  src->in.seek(base + offset);
  return base + offset;
}

int on_close(thandle_t) { return 0; }
toff_t on_size(thandle_t handle) { return static_cast<TiffSource*>(handle)->in.size(); }

// No mapping: libtiff reads strips and tiles through on_read.
int on_map(thandle_t, void**, toff_t*) { return 0; }
void on_unmap(thandle_t, void*, toff_t) {}

// libtiff's words for a read or seek that failed: what the file points to
// lies past its end.
bool is_read_failure(std::string_view error) {
  for (const std::string_view words :
       {"Cannot read TIFF header", "Can not read TIFF directory", "Read error", "Seek error", "IO error"}) {
    if (error.find(words) != std::string_view::npos) return true;
  }
  return false;
}

// Keeps the first error; any that says a read failed marks the file as cut
// short.
int on_error(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto* src = static_cast<TiffSource*>(user);
  char text[sizeof src->error];
  std::vsnprintf(text, sizeof text, format, args);
  if (src->error[0] == 0) std::memcpy(src->error, text, sizeof text);
  if (is_read_failure(text)) src->read_failed = true;
  return 1;  // handled: nothing reaches libtiff's global handler
}

// Warnings are dropped, except that a tag whose data lies past the end of
// the file marks the file as cut short: libtiff would ignore the tag and go
// on (an 8-bit palette image without its colour map turns into grey).
int on_warning(TIFF*, void* user, const char*, const char* format, va_list args) {
  char text[200];
  std::vsnprintf(text, sizeof text, format, args);
  if (std::strncmp(text, "IO error", 8) == 0) static_cast<TiffSource*>(user)->cut_short = true;
  return 1;
}

// How far an entry's values may reach past the end of the file and still
// be left to libtiff: what it then reserves is at most this, and it
// reports the missing bytes itself.
constexpr std::uint64_t kSmallValue = std::uint64_t{64} << 10;

// The most entries a directory can declare in a classic TIFF; a BigTIFF
// directory declaring more is refused by libtiff itself.
constexpr std::uint64_t kMostEntries = 65535;

// `bytes` bytes (2, 4 or 8) at `p` in the file's byte order.
std::uint64_t load(const std::uint8_t* p, std::size_t bytes, bool big_endian) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < bytes; ++i) v = v << 8 | p[big_endian ? i : bytes - 1 - i];
  return v;
}

// Whether the values of every entry of the first directory lie within the
// file, or lack no more than kSmallValue bytes. A header or directory that
// cannot be read passes: libtiff reports it.
bool values_within_file(Source& in) {
  std::uint8_t header[16];
  if (!in.read_exact(header, 8)) return true;
  const bool big_endian = header[0] == 'M';
  const std::uint64_t version = load(header + 2, 2, big_endian);
  if (header[0] != header[1] || (header[0] != 'I' && header[0] != 'M') || (version != 42 && version != 43)) {
    return true;
  }
  const bool big = version == 43;
  if (big && !in.read_exact(header + 8, 8)) return true;
  in.seek(big ? load(header + 8, 8, big_endian) : load(header + 4, 4, big_endian));

  // Classic: a 2-byte count, entries of 12 bytes (tag, type, a 4-byte count
  // and a 4-byte value or offset); BigTIFF: 8, 20, and 8-byte counts and
  // offsets. Values that fit in the entry's own 4 or 8 bytes are there.
  const std::size_t word = big ? 8 : 4;
  std::uint8_t entry[20];
  if (!in.read_exact(entry, big ? 8 : 2)) return true;
  const std::uint64_t entries = std::min(load(entry, big ? 8 : 2, big_endian), kMostEntries);
  const std::uint64_t size = in.size();
  for (std::uint64_t i = 0; i < entries && in.read_exact(entry, 4 + 2 * word); ++i) {
    // A type no TIFF defines has no width: libtiff passes such an entry over.
    const std::uint64_t type = load(entry + 2, 2, big_endian);
    if (type == 0 || type > TIFF_IFD8) continue;
    const auto width = static_cast<std::uint64_t>(std::max(TIFFDataWidth(static_cast<TIFFDataType>(type)), 0));
    const std::uint64_t count = load(entry + 4, word, big_endian);
    if (width == 0 || count <= word / width) continue;
    const std::uint64_t offset = load(entry + 4 + word, word, big_endian);
    const std::uint64_t held = offset < size ? size - offset : 0;
    if (count > (held + kSmallValue) / width) return false;
  }
  return true;
}

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OptionsDeleter {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// That the file is cut short, or the first error libtiff reported.
std::string failure(const TiffSource& src) {
  if (src.cut_short || src.read_failed || (src.error[0] == 0 && src.short_read)) {
    return msg::fill(msg::kTruncatedData, msg::kFormatTiff);
  }
  if (src.error[0]) return src.error;
  return msg::fill(msg::kInvalidData, msg::kFormatTiff);
}

struct Layout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 1, bits = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  std::uint16_t extra_count = 0;
  const std::uint16_t* extra_types = nullptr;
};

// The pixel type of the sample-for-sample path, or none when the layout
// needs libtiff's RGBA interface.
std::optional<PixelType> direct_type(const Layout& l) {
  if (l.format != SAMPLEFORMAT_UINT || (l.bits != 8 && l.bits != 16)) return std::nullopt;
  const bool wide = l.bits == 16;
  const bool gray = l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE;
  if (gray && l.samples == 1) return wide ? PixelType::Gray16 : PixelType::Gray8;
  if (gray && l.samples == 2 && l.extra_count == 1) return wide ? PixelType::GrayA16 : PixelType::GrayA8;
  if (l.photometric == PHOTOMETRIC_RGB && l.samples == 3) return wide ? PixelType::Rgb16 : PixelType::Rgb8;
  if (l.photometric == PHOTOMETRIC_RGB && l.samples == 4 && l.extra_count == 1) {
    return wide ? PixelType::Rgba16 : PixelType::Rgba8;
  }
  return std::nullopt;
}

// Copies `rows` rows of one chunk (a strip or a tile) into the image. A
// chunk holds all samples interleaved (`plane` < 0) or one sample plane.
void place_chunk(Image& image, const std::uint8_t* chunk, std::size_t chunk_stride, std::uint32_t x0, std::uint32_t y0,
                 std::uint32_t columns, std::uint32_t rows, int plane) {
  const std::size_t bpp = bytes_per_pixel(image.type);
  const std::size_t sample = bytes_per_channel(image.type);
  for (std::uint32_t r = 0; r < rows; ++r) {
    std::uint8_t* out = image.pixels.data() + std::size_t(y0 + r) * image.stride() + std::size_t(x0) * bpp;
    const std::uint8_t* in = chunk + std::size_t(r) * chunk_stride;
    if (plane < 0) {
      std::memcpy(out, in, std::size_t(columns) * bpp);
      continue;
    }
    out += std::size_t(plane) * sample;
    for (std::uint32_t c = 0; c < columns; ++c, out += bpp, in += sample) std::memcpy(out, in, sample);
  }
}

std::expected<void, std::string> read_strips(TIFF* tif, const TiffSource& src, Image& image, bool planar) {
  std::uint32_t rows_per_strip = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  rows_per_strip = std::clamp<std::uint32_t>(rows_per_strip, 1, image.height);
  const std::uint32_t strips_per_plane = (image.height - 1) / rows_per_strip + 1;
  const int planes = planar ? static_cast<int>(channel_count(image.type)) : 1;
  const std::size_t sample = bytes_per_channel(image.type);
  const std::size_t chunk_stride = planar ? std::size_t{image.width} * sample : image.stride();
  if (TIFFNumberOfStrips(tif) < strips_per_plane * static_cast<std::uint32_t>(planes)) {
    return std::unexpected(msg::fill(msg::kInvalidData, msg::kFormatTiff));
  }

  PixelBuffer scratch;  // one strip of one plane, when planar
  if (planar) {
    auto buffer = PixelBuffer::allocate(chunk_stride * rows_per_strip);
    if (!buffer) return std::unexpected(buffer.error());
    scratch = std::move(*buffer);
  }
  for (int plane = 0; plane < planes; ++plane) {
    for (std::uint32_t s = 0; s < strips_per_plane; ++s) {
      const std::uint32_t y = s * rows_per_strip;
      const std::uint32_t rows = std::min(rows_per_strip, image.height - y);
      const std::size_t want = chunk_stride * rows;
      std::uint8_t* target = planar ? scratch.data() : image.pixels.data() + std::size_t(y) * image.stride();
      // The whole strip (no size given): libtiff then reads it by its byte
      // count and checks that count against what the rows need, as it does
      // for a compressed strip. Given a size, it would read uncompressed
      // rows straight from the strip's offset whatever the count says.
      if (TIFFVStripSize(tif, rows) != static_cast<tmsize_t>(want)) {
        return std::unexpected(msg::fill(msg::kInvalidData, msg::kFormatTiff));
      }
      const tmsize_t got = TIFFReadEncodedStrip(tif, s + std::uint32_t(plane) * strips_per_plane, target, -1);
      if (got < 0 || static_cast<std::size_t>(got) < want) return std::unexpected(failure(src));
      if (planar) place_chunk(image, scratch.data(), chunk_stride, 0, y, image.width, rows, plane);
    }
  }
  return {};
}

std::expected<void, std::string> read_tiles(TIFF* tif, const TiffSource& src, Image& image, bool planar) {
  std::uint32_t tile_width = 0, tile_height = 0;
  if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height) ||
      tile_width == 0 || tile_height == 0) {
    return std::unexpected(msg::fill(msg::kInvalidData, msg::kFormatTiff));
  }
  const tmsize_t tile_size = TIFFTileSize(tif);
  const std::size_t sample = bytes_per_channel(image.type);
  const std::size_t tile_stride = std::size_t{tile_width} * (planar ? sample : bytes_per_pixel(image.type));
  if (tile_size <= 0 || !within_limit(tile_width, tile_height, planar ? sample : bytes_per_pixel(image.type)) ||
      static_cast<std::size_t>(tile_size) < tile_stride * tile_height) {
    return std::unexpected(msg::fill(msg::kInvalidData, msg::kFormatTiff));
  }
  auto buffer = PixelBuffer::allocate(static_cast<std::size_t>(tile_size));
  if (!buffer) return std::unexpected(buffer.error());
  const int planes = planar ? static_cast<int>(channel_count(image.type)) : 1;
  for (int plane = 0; plane < planes; ++plane) {
    for (std::uint32_t y = 0; y < image.height; y += tile_height) {
      for (std::uint32_t x = 0; x < image.width; x += tile_width) {
        const tmsize_t got = TIFFReadTile(tif, buffer->data(), x, y, 0, static_cast<std::uint16_t>(plane));
        if (got < tile_size) return std::unexpected(failure(src));
        place_chunk(image, buffer->data(), tile_stride, x, y, std::min(tile_width, image.width - x),
                    std::min(tile_height, image.height - y), planar ? plane : -1);
        if (image.width - x <= tile_width) break;
      }
      if (image.height - y <= tile_height) break;
    }
  }
  return {};
}

// Grey stored white-is-zero becomes black-is-zero; premultiplied alpha
// becomes straight.
void normalise(Image& image, const Layout& l) {
  const std::size_t pixels = std::size_t{image.width} * image.height;
  const unsigned channels = channel_count(image.type);
  if (l.photometric == PHOTOMETRIC_MINISWHITE) {
    if (bytes_per_channel(image.type) == 1) {
      for (std::size_t i = 0; i < pixels; ++i) {
        std::uint8_t& v = image.pixels.data()[i * channels];
        v = static_cast<std::uint8_t>(255 - v);
      }
    } else {
      auto* p = reinterpret_cast<std::uint16_t*>(image.pixels.data());
      for (std::size_t i = 0; i < pixels; ++i) p[i * channels] = static_cast<std::uint16_t>(65535 - p[i * channels]);
    }
  }
  if (l.extra_count != 1 || !l.extra_types || l.extra_types[0] != EXTRASAMPLE_ASSOCALPHA) return;
  const unsigned colours = channels - 1;
  if (bytes_per_channel(image.type) == 1) {
    std::uint8_t* p = image.pixels.data();
    for (std::size_t i = 0; i < pixels; ++i, p += channels) {
      const unsigned a = p[colours];
      for (unsigned c = 0; c < colours; ++c) {
        p[c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
      }
    }
  } else {
    auto* p = reinterpret_cast<std::uint16_t*>(image.pixels.data());
    for (std::size_t i = 0; i < pixels; ++i, p += channels) {
      const std::uint64_t a = p[colours];
      for (unsigned c = 0; c < colours; ++c) {
        p[c] = a == 0 ? 0 : static_cast<std::uint16_t>(std::min<std::uint64_t>(65535, (p[c] * 65535ull + a / 2) / a));
      }
    }
  }
}

// Anything else libtiff can render, as 8-bit RGB or RGBA.
Decoded read_rgba(TIFF* tif, const TiffSource& src, const Layout& l) {
  char reason[1024] = {};
  if (!TIFFRGBAImageOK(tif, reason)) return std::unexpected(std::string(reason));
  const bool alpha = l.extra_count > 0;
  if (!within_limit(l.width, l.height, 4)) return std::unexpected(too_large(l.width, l.height));
  auto image = new_image(msg::kFormatTiff, l.width, l.height, alpha ? PixelType::Rgba8 : PixelType::Rgb8);
  if (!image) return image;
  PixelBuffer raster;
  if (alpha) {
    raster = std::move(image->pixels);
  } else {
    auto buffer = PixelBuffer::allocate(std::size_t{l.width} * l.height * 4);
    if (!buffer) return std::unexpected(buffer.error());
    raster = std::move(*buffer);
  }

  TIFFRGBAImage rgba{};
  if (!TIFFRGBAImageBegin(&rgba, tif, 0, reason)) return std::unexpected(std::string(reason));
  // Stored row order, whatever the Orientation tag says.
  rgba.req_orientation = ORIENTATION_TOPLEFT;
  rgba.orientation = ORIENTATION_TOPLEFT;
  const int ok = TIFFRGBAImageGet(&rgba, reinterpret_cast<std::uint32_t*>(raster.data()), l.width, l.height);
  TIFFRGBAImageEnd(&rgba);
  if (!ok) return std::unexpected(failure(src));

  // libtiff packs each pixel as R | G << 8 | B << 16 | A << 24: RGBA bytes on
  // this little-endian target, colours premultiplied by alpha.
  const std::size_t pixels = std::size_t{l.width} * l.height;
  if (alpha) {
    unpremultiply_rgba8(raster.data(), pixels);
    image->pixels = std::move(raster);
    return image;
  }
  const std::uint8_t* in = raster.data();
  std::uint8_t* out = image->pixels.data();
  for (std::size_t i = 0; i < pixels; ++i, in += 4, out += 3) std::memcpy(out, in, 3);
  return image;
}

}  // namespace

Decoded decode_tiff(Source& in) {
  static std::once_flag quiet;
  // Messages from code paths that still use the global handlers would go
  // to standard error; failures are reported through the handle's own.
  std::call_once(quiet, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
  if (in.size() < 8) return std::unexpected(msg::fill(msg::kTruncatedData, msg::kFormatTiff));
  if (!values_within_file(in)) return std::unexpected(msg::fill(msg::kTruncatedData, msg::kFormatTiff));
  in.seek(0);

  TiffSource src{in};
  std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
  if (!options) return std::unexpected(std::string(msg::kDecodeOutOfMemory));
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kMaxImageBytes));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &src);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &src);
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("memory", "rm", &src, on_read, on_write, on_seek, on_close,
                                                          on_size, on_map, on_unmap, options.get()));
  if (!tif) return std::unexpected(failure(src));
  if (src.cut_short) return std::unexpected(msg::fill(msg::kTruncatedData, msg::kFormatTiff));

  Layout l;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &l.width) ||
      !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &l.height)) {
    return std::unexpected(msg::fill(msg::kInvalidHeader, msg::kFormatTiff));
  }
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &l.planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &l.format);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &l.extra_count, &l.extra_types);
  if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &l.photometric)) {
    return std::unexpected(msg::fill(msg::kInvalidHeader, msg::kFormatTiff));
  }
  if (l.width == 0 || l.height == 0) return std::unexpected(msg::fill(msg::kImageEmpty, msg::kFormatTiff));

  const auto type = direct_type(l);
  if (!type) return read_rgba(tif.get(), src, l);
  auto image = new_image(msg::kFormatTiff, l.width, l.height, *type);
  if (!image) return image;
  const bool planar = l.planar == PLANARCONFIG_SEPARATE && l.samples > 1;
  auto read =
      TIFFIsTiled(tif.get()) ? read_tiles(tif.get(), src, *image, planar) : read_strips(tif.get(), src, *image, planar);
  if (!read) return std::unexpected(read.error());
  normalise(*image, l);
  return image;
}

}  // namespace vantorel::formats
