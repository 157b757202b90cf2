/*
 * Makes input files for decoder tests by drawing a synthetic image and encoding it with a
 * third-party library or by writing the format's bytes by hand. encode lowercases the format name
 * and dispatches to a per-format writer, and each writer checks the pixel type and Variant it was
 * given and throws std::runtime_error through fail for any combination it cannot write. make
 * chooses the few-colour pattern for palette-like outputs, and write takes the format from the
 * file extension. cases lists the format, type and variant combinations for tests to run, describe
 * names them, and TempDir and sample support the tests that read the results.
 */
#include "engine/fixtures.hpp"

#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

#include <fmt/format.h>
#define QOI_NO_STDIO
#define QOI_IMPLEMENTATION
#include <qoi.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#define STB_DXT_STATIC
#define STB_DXT_IMPLEMENTATION
#include <stb_dxt.h>

#include "common/ascii.hpp"
#include "engine/convert.hpp"

namespace vantorel::fixtures {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Every error in this file is reported by throwing, so callers never check a return value for
// failure.
[[noreturn]] void fail(std::string_view what) { throw std::runtime_error(std::string(what)); }

// Types and variants are printed as their numeric enum values.
[[noreturn]] void unsupported(std::string_view format, const Image& image, Variant variant) {
  fail(fmt::format("fixtures: cannot write {} of pixel type {} as variant {}", format, static_cast<int>(image.type),
                   static_cast<int>(variant)));
}

// y is widened to size_t before the multiplication so the byte offset of a late row cannot wrap in
// 32 bits.
std::uint8_t* row(Image& image, std::uint32_t y) { return image.pixels.data() + std::size_t{y} * image.stride(); }
const std::uint8_t* row(const Image& image, std::uint32_t y) {
  return image.pixels.data() + std::size_t{y} * image.stride();
}

// Any refusal from Image::create, such as a size it cannot allocate, becomes an exception with
// that error text.
Image make_image(std::uint32_t w, std::uint32_t h, PixelType type) {
  auto image = Image::create(w, h, type);
  if (!image) fail(image.error());
  return std::move(*image);
}

// alpha selects an RGBA8 copy, otherwise RGB8; a failed conversion throws.
Image to8(const Image& image, bool alpha) {
  auto converted = alpha ? to_rgba8(image) : to_rgb8(image);
  if (!converted) fail(converted.error());
  return std::move(*converted);
}

// Big-endian helpers write the high byte first, as PNG, farbfeld and the Netpbm 16-bit formats
// need.
void put_be16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put_be32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
// Writes only the low 16 bits of v, low byte first, as the BMP, ICO, DDS and EXIF fields here
// expect.
void put_le16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_le32(Bytes& out, std::uint32_t v) {
  for (int s = 0; s < 32; s += 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
void put_text(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// Samples of one pixel as unsigned integers (8- or 16-bit types only).
std::uint32_t int_sample(const Image& image, std::uint32_t x, std::uint32_t y, unsigned c) {
  // Rows are found through the stride; 16-bit samples are read in the machine's own byte order, so
  // float types must not reach this helper.
  const unsigned channels = channel_count(image.type);
  if (bytes_per_channel(image.type) == 1) return row(image, y)[std::size_t{x} * channels + c];
  return reinterpret_cast<const std::uint16_t*>(row(image, y))[std::size_t{x} * channels + c];
}

// ---- PNG ----

void png_append(png_structp png, png_bytep data, std::size_t length) {
  // libpng's write callback: the io pointer is the Bytes that encode_png registered, and every
  // block is appended to it.
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Everything libpng needs for one image, prepared before setjmp so that nothing under setjmp needs
// destroying.
struct PngPlan {
  // Defaults describe 8-bit grey without interlacing; png_plan overwrites them.
  int colour_type = 0, depth = 8, interlace = PNG_INTERLACE_NONE;
  std::vector<png_color> palette;
  std::vector<png_byte> alphas;
  std::vector<Bytes> rows;  // as stored: big-endian 16-bit, or palette indices
};

// Everything under setjmp is trivially destructible.
bool png_emit(png_structp png, png_infop info, const PngPlan& plan, std::uint32_t w, std::uint32_t h, png_bytepp rows) {
  // libpng reports errors by jumping back here, so a failed write returns false instead of
  // throwing.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, w, h, plan.depth, plan.colour_type, plan.interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // PLTE is written only for palette plans, and tRNS only when the palette carries alpha values.
  if (!plan.palette.empty()) png_set_PLTE(png, info, plan.palette.data(), static_cast<int>(plan.palette.size()));
  if (!plan.alphas.empty()) png_set_tRNS(png, info, plan.alphas.data(), static_cast<int>(plan.alphas.size()), nullptr);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

// Filter-free rows for APNG frames written by hand.
Bytes raw_rows(const PngPlan& plan) {
  // Each row gets a leading filter byte of 0 (None), so the raw data can be deflated directly into
  // an fdAT chunk without filtering.
  Bytes out;
  for (const auto& r : plan.rows) {
    out.push_back(0);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// Chooses depth and colour type from the pixel type and stores every row as PNG expects it, or as
// palette indices for Variant::Palette.
PngPlan png_plan(const Image& image, Variant variant) {
  PngPlan plan;
  const unsigned channels = channel_count(image.type);
  plan.depth = bytes_per_channel(image.type) == 2 ? 16 : 8;
  if (bytes_per_channel(image.type) == 4) fail("fixtures: PNG has no float samples");
  constexpr int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGBA};
  // Channel count 1 to 4 maps to grey, grey with alpha, RGB and RGBA.
  plan.colour_type = kTypes[channels - 1];
  if (variant == Variant::Interlaced) plan.interlace = PNG_INTERLACE_ADAM7;

  // Only 8-bit RGB or RGBA can become a palette; indices are handed out in the order colours first
  // appear, scanning rows top to bottom.
  if (variant == Variant::Palette) {
    if (image.type != PixelType::Rgb8 && image.type != PixelType::Rgba8) unsupported("png", image, variant);
    plan.colour_type = PNG_COLOR_TYPE_PALETTE;
    std::map<std::array<std::uint8_t, 4>, std::uint8_t> index;
    for (std::uint32_t y = 0; y < image.height; ++y) {
      Bytes r;
      for (std::uint32_t x = 0; x < image.width; ++x) {
        const std::uint8_t* p = row(image, y) + std::size_t{x} * channels;
        // RGB pixels get alpha 255 in the key, so the same colour is one entry whatever the source
        // type.
        const std::array<std::uint8_t, 4> key{p[0], p[1], p[2], channels == 4 ? p[3] : std::uint8_t{255}};
        auto [it, added] = index.try_emplace(key, static_cast<std::uint8_t>(index.size()));
        if (added) {
          // The check runs after insertion, so the 257th distinct colour throws before its index,
          // which the cast would turn into 0, is ever used.
          if (index.size() > 256) fail("fixtures: more than 256 colours for a palette");
          plan.palette.push_back({key[0], key[1], key[2]});
          plan.alphas.push_back(key[3]);
        }
        r.push_back(it->second);
      }
      plan.rows.push_back(std::move(r));
    }
    // With RGB input every alpha is 255, so tRNS would add nothing and is dropped.
    if (channels == 3) plan.alphas.clear();
    return plan;
  }
  for (std::uint32_t y = 0; y < image.height; ++y) {
    Bytes r;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      for (unsigned c = 0; c < channels; ++c) {
        const std::uint32_t v = int_sample(image, x, y, c);
        // 16-bit samples are stored big-endian, the byte order PNG uses.
        if (plan.depth == 16) put_be16(r, static_cast<std::uint16_t>(v));
        else r.push_back(static_cast<std::uint8_t>(v));
      }
    }
    plan.rows.push_back(std::move(r));
  }
  return plan;
}

// Chunk layout: 4-byte big-endian length of the data, the 4-byte type, the data, then a CRC-32
// computed over the type and data together.
Bytes png_chunk(std::string_view type, const Bytes& data) {
  Bytes out;
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  Bytes body(type.begin(), type.end());
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put_be32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  return out;
}

// Builds an fcTL chunk for a frame covering the whole image at offset (0, 0); sequence is the APNG
// sequence number, shared with fdAT chunks.
Bytes fctl(std::uint32_t sequence, std::uint32_t w, std::uint32_t h) {
  Bytes d;
  put_be32(d, sequence);
  put_be32(d, w);
  put_be32(d, h);
  put_be32(d, 0);  // x offset
  put_be32(d, 0);  // y offset
  put_be16(d, 1);  // delay 1/10 s
  put_be16(d, 10);
  d.push_back(0);  // dispose: none
  d.push_back(0);  // blend: source
  return png_chunk("fcTL", d);
}

// Every byte is complemented, so an 8-bit sample v becomes 255 − v and the copy differs from the
// source at each pixel.
Image inverted(const Image& image) {
  Image copy = make_image(image.width, image.height, image.type);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) copy.pixels.data()[i] = ~image.pixels.data()[i];
  return copy;
}

// Writes a normal PNG with libpng for every variant; Animated then splices in the APNG chunks by
// hand.
Bytes encode_png(const Image& image, Variant variant) {
  if (variant != Variant::Plain && variant != Variant::Palette && variant != Variant::Interlaced &&
      variant != Variant::Animated) {
    unsupported("png", image, variant);
  }
  PngPlan plan = png_plan(image, variant);
  std::vector<png_bytep> pointers;
  pointers.reserve(plan.rows.size());
  for (auto& r : plan.rows) pointers.push_back(r.data());
  Bytes out;
  // Creation failures leave info null, which covers both a null png and a null info.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) fail("fixtures: libpng");
  png_set_write_fn(png, &out, png_append, nullptr);
  const bool ok = png_emit(png, info, plan, image.width, image.height, pointers.data());
  // The write structures are freed before ok is checked, so they are released on both paths.
  png_destroy_write_struct(&png, &info);
  if (!ok) fail("fixtures: libpng could not write");
  if (variant != Variant::Animated) return out;

  // APNG: the default image is frame 0; frame 1 (the inverted pattern)
  // follows the image data as fcTL + fdAT.
  Bytes actl;
  // acTL data: two frames, and a play count of 0.
  put_be32(actl, 2);  // frames
  put_be32(actl, 0);  // plays forever
  const Bytes head = png_chunk("acTL", actl), first = fctl(0, image.width, image.height);
  // Both chunks go at byte 33, which is the 8-byte signature plus IHDR (12 bytes of framing and 13
  // of data); inserting acTL second puts it first, giving signature, IHDR, acTL, fcTL.
  out.insert(out.begin() + 33, first.begin(), first.end());  // after the signature and IHDR
  out.insert(out.begin() + 33, head.begin(), head.end());

  // Frame 1 is planned as Plain so its rows have the same layout as the default image; for RGBA
  // the alpha is inverted too.
  const Bytes raw = raw_rows(png_plan(inverted(image), Variant::Plain));
  uLongf length = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(length);
  // zlib level 6; the buffer sized by compressBound is trimmed to the length compress2 reports.
  if (compress2(packed.data(), &length, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) fail("fixtures: zlib");
  packed.resize(length);
  Bytes fdat;
  // fdAT sequence number 2 follows fcTL 0 and fcTL 1.
  put_be32(fdat, 2);
  fdat.insert(fdat.end(), packed.begin(), packed.end());
  Bytes tail = fctl(1, image.width, image.height);
  const Bytes frame = png_chunk("fdAT", fdat);
  tail.insert(tail.end(), frame.begin(), frame.end());
  // IEND is always the last 12 bytes (length, type and CRC with no data), so the frame is placed
  // just before it.
  out.insert(out.end() - 12, tail.begin(), tail.end());  // before IEND
  return out;
}

// ---- JPEG ----

Bytes exif_orientation_segment(std::uint16_t orientation) {
  // A little-endian TIFF header with its first directory at offset 8.
  Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
  // One IFD entry: tag 0x0112 of type SHORT with count 1, the value padded to 4 bytes, then a zero
  // next-directory offset.
  put_le16(tiff, 1);       // one entry
  put_le16(tiff, 0x0112);  // Orientation
  put_le16(tiff, 3);       // SHORT
  put_le32(tiff, 1);
  put_le16(tiff, orientation);
  put_le16(tiff, 0);
  put_le32(tiff, 0);  // no next directory
  Bytes segment = {0xFF, 0xE1};
  // The segment length counts its own 2 bytes, the 6-byte "Exif\0\0" identifier and the TIFF data,
  // but not the FF E1 marker.
  put_be16(segment, static_cast<std::uint16_t>(2 + 6 + tiff.size()));
  put_text(segment, std::string_view("Exif\0\0", 6));
  segment.insert(segment.end(), tiff.begin(), tiff.end());
  return segment;
}

// The forms TurboJPEG cannot write, through libjpeg's own compressor (its
// errors end the test program).
Bytes encode_jpeg_libjpeg(const Image& image, Variant variant) {
  // Only 8-bit RGB reaches libjpeg, since input_components is fixed at 3.
  if (image.type != PixelType::Rgb8) unsupported("jpg", image, variant);
  jpeg_compress_struct c{};
  jpeg_error_mgr errors{};
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = image.width;
  c.image_height = image.height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);  // YCbCr 4:2:0, Huffman coding
  jpeg_set_quality(&c, 95, TRUE);
  // Three non-interleaved scans, each holding one component over the full coefficient range 0 to
  // 63 with no successive approximation.
  jpeg_scan_info scans[3] = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
  // Subsampled keeps the default scan layout and adds restart markers every MCU row; SeparateScans
  // swaps in the three single-component scans instead.
  if (variant == Variant::Subsampled) {
    c.restart_in_rows = 1;
  } else {
    c.scan_info = scans;
    c.num_scans = 3;
  }
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // jpeg_write_scanlines takes non-const rows; it only reads the pixels.
    auto row = const_cast<JSAMPROW>(image.pixels.data() + image.stride() * c.next_scanline);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  // jpeg_mem_dest allocated the buffer, so it is copied and then released with free.
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  jpeg_destroy_compress(&c);
  return out;
}

Bytes encode_jpeg(const Image& image, Variant variant) {
  // Both variants need libjpeg's own compressor and skip every check below.
  if (variant == Variant::Subsampled || variant == Variant::SeparateScans) return encode_jpeg_libjpeg(image, variant);
  const bool gray = image.type == PixelType::Gray8;
  if (!gray && image.type != PixelType::Rgb8) unsupported("jpg", image, variant);
  if (variant != Variant::Plain && variant != Variant::Progressive && variant != Variant::Cmyk &&
      variant != Variant::ExifRotated) {
    unsupported("jpg", image, variant);
  }
  const std::uint8_t* source = image.pixels.data();
  int format = gray ? TJPF_GRAY : TJPF_RGB;
  Bytes cmyk;
  if (variant == Variant::Cmyk) {
    if (gray) unsupported("jpg", image, variant);
    // Adobe's inverted CMYK with no black ink: C, M, Y carry R, G, B.
    for (std::size_t i = 0; i < image.pixels.size(); i += 3) {
      cmyk.insert(cmyk.end(), {source[i], source[i + 1], source[i + 2], 255});
    }
    source = cmyk.data();
    format = TJPF_CMYK;
  }
  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int flags = variant == Variant::Progressive ? TJFLAG_PROGRESSIVE : 0;
  // A pitch of 0 lets TurboJPEG take the row length from the width; grey is encoded as grey,
  // colour at 4:4:4 with no chroma subsampling, both at quality 95.
  const int rc = tjCompress2(tj, source, static_cast<int>(image.width), 0, static_cast<int>(image.height), format,
                             &jpeg, &size, gray ? TJSAMP_GRAY : TJSAMP_444, 95, flags);
  Bytes out;
  // Output is copied only on success, while tjFree and tjDestroy run on both paths before the
  // throw.
  if (rc == 0) out.assign(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(tj);
  if (rc != 0) fail("fixtures: TurboJPEG could not compress");
  if (variant == Variant::ExifRotated) {
    const Bytes exif = exif_orientation_segment(6);
    // Placed right after the 2-byte SOI marker, so the EXIF APP1 segment is the first segment.
    out.insert(out.begin() + 2, exif.begin(), exif.end());
  }
  return out;
}

// ---- GIF ----

int gif_append(GifFileType* gif, const GifByteType* data, int length) {
  // giflib's output callback: UserData is the Bytes given to EGifOpen, and returning length
  // reports a complete write.
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

struct GifFrame {
  // One palette index per pixel, row-major; transparent stays −1 when no pixel is transparent.
  std::vector<GifPixelType> indices;
  int transparent = -1;
};

Bytes encode_gif(const Image& source, Variant variant) {
  if (source.type != PixelType::Rgb8 && source.type != PixelType::Rgba8) unsupported("gif", source, variant);
  if (variant != Variant::Plain && variant != Variant::Interlaced && variant != Variant::Animated &&
      variant != Variant::Offset) {
    unsupported("gif", source, variant);
  }
  // The first frame reads from RGBA to find transparency, while the second is the inverted RGB
  // copy and so has no transparent pixels.
  const Image image = to8(source, true);
  const Image second = inverted(to8(source, false));

  // One global palette for both frames; alpha below 128 is transparent.
  std::map<std::array<std::uint8_t, 3>, int> index;
  std::vector<GifColorType> colours;
  auto frame_of = [&](const Image& img) {
    GifFrame f;
    const unsigned channels = channel_count(img.type);
    for (std::uint32_t y = 0; y < img.height; ++y) {
      for (std::uint32_t x = 0; x < img.width; ++x) {
        const std::uint8_t* p = row(img, y) + std::size_t{x} * channels;
        // Index 255 is held back for transparent pixels; since at most 255 colours are allowed,
        // real colours take indices 0 to 254 and never collide with it.
        if (channels == 4 && p[3] < 128) {
          f.indices.push_back(255);
          f.transparent = 255;
          continue;
        }
        // Both frames fill one shared map, so a colour keeps the same index in each.
        auto [it, added] = index.try_emplace({p[0], p[1], p[2]}, static_cast<int>(colours.size()));
        if (added) {
          if (colours.size() >= 255) fail("fixtures: more than 255 colours for GIF");
          colours.push_back({p[0], p[1], p[2]});
        }
        f.indices.push_back(static_cast<GifPixelType>(it->second));
      }
    }
    return f;
  };
  const GifFrame first = frame_of(image);
  const GifFrame next = variant == Variant::Animated ? frame_of(second) : GifFrame{};
  // The colour map is padded to 256 entries to match the 8-bit colour resolution passed to the
  // screen descriptor.
  colours.resize(256, GifColorType{0, 0, 0});

  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_append, &error);
  if (!gif) fail("fixtures: giflib");
  // Switches to GIF89a so the graphics control extensions are valid.
  EGifSetGifVersion(gif, true);
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  // Offset makes the logical screen one pixel larger each way and places the image at (1, 1).
  const int offset = variant == Variant::Offset ? 1 : 0;
  const auto w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  bool ok = EGifPutScreenDesc(gif, w + offset, h + offset, 8, 0, map) == GIF_OK;
  auto put_frame = [&](const GifFrame& f) {
    // Delay 10 in hundredths of a second; f.transparent is −1 or 255.
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 10, f.transparent};
    GifByteType extension[4];
    const std::size_t length = EGifGCBToExtension(&gcb, extension);
    ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_OK;
    const bool interlace = variant == Variant::Interlaced;
    ok = ok && EGifPutImageDesc(gif, offset, offset, w, h, interlace, nullptr) == GIF_OK;
    std::vector<int> order;
    // GIF interlacing writes rows in four passes, starting at 0, 4, 2 and 1 with steps 8, 8, 4 and
    // 2; e.g. h = 5 gives the order 0, 4, 2, 1, 3.
    if (interlace) {
      for (int pass = 0; pass < 4; ++pass) {
        constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        for (int y = kStart[pass]; y < h; y += kStep[pass]) order.push_back(y);
      }
    } else {
      for (int y = 0; y < h; ++y) order.push_back(y);
    }
    for (const int y : order) {
      auto* line = const_cast<GifPixelType*>(f.indices.data() + std::size_t(y) * std::size_t(w));
      ok = ok && EGifPutLine(gif, line, w) == GIF_OK;
    }
  };
  put_frame(first);
  if (variant == Variant::Animated) put_frame(next);
  // The file is closed even after an earlier failure, and close is evaluated first so it always
  // runs.
  ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
  GifFreeMapObject(map);
  if (!ok) fail("fixtures: giflib could not write");
  return out;
}

// ---- WebP ----

Bytes encode_webp(const Image& image, Variant variant) {
  // Plain and Animated are lossless; Lossy uses quality 90.
  if (image.type != PixelType::Rgb8 && image.type != PixelType::Rgba8) unsupported("webp", image, variant);
  if (variant != Variant::Plain && variant != Variant::Lossy && variant != Variant::Animated) {
    unsupported("webp", image, variant);
  }
  const bool alpha = image.type == PixelType::Rgba8;
  WebPConfig config;
  if (!WebPConfigInit(&config)) fail("fixtures: libwebp");
  config.lossless = variant == Variant::Lossy ? 0 : 1;
  config.exact = 1;  // keep the colour of transparent pixels
  config.quality = 90;
  auto import = [&](WebPPicture& picture, const Image& img) {
    if (!WebPPictureInit(&picture)) fail("fixtures: libwebp");
    // Asks for an ARGB picture, which lossless encoding works from; the import converts the
    // interleaved bytes into it.
    picture.use_argb = 1;
    picture.width = static_cast<int>(img.width);
    picture.height = static_cast<int>(img.height);
    const int stride = static_cast<int>(img.stride());
    if (!(alpha ? WebPPictureImportRGBA(&picture, img.pixels.data(), stride)
                : WebPPictureImportRGB(&picture, img.pixels.data(), stride))) {
      fail("fixtures: libwebp import");
    }
  };

  Bytes out;
  if (variant != Variant::Animated) {
    WebPPicture picture;
    import(picture, image);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool ok = WebPEncode(&config, &picture) != 0;
    // The output is copied and the writer and picture are freed before a failure is thrown, so
    // neither leaks.
    out.assign(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    WebPPictureFree(&picture);
    if (!ok) fail("fixtures: libwebp could not encode");
    return out;
  }

  // Two frames at timestamps 0 and 100, then a null frame at 200 that marks the end and fixes the
  // last frame's duration.
  WebPAnimEncoderOptions options;
  if (!WebPAnimEncoderOptionsInit(&options)) fail("fixtures: libwebpmux");
  WebPAnimEncoder* encoder =
      WebPAnimEncoderNew(static_cast<int>(image.width), static_cast<int>(image.height), &options);
  // Inverting Rgba8 also inverts alpha, so the second frame's transparency differs from the first.
  const Image second = inverted(image);
  bool ok = encoder != nullptr;
  int timestamp = 0;
  for (const Image* frame : {&image, &second}) {
    WebPPicture picture;
    import(picture, *frame);
    ok = ok && WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
    WebPPictureFree(&picture);
    timestamp += 100;
  }
  ok = ok && WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  ok = ok && WebPAnimEncoderAssemble(encoder, &data);
  if (ok) out.assign(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  if (!ok) fail("fixtures: libwebpmux could not encode");
  return out;
}

// ---- TIFF ----

struct TiffSink {
  Bytes data;
  std::uint64_t pos = 0;
};

tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t size) {
  auto* s = static_cast<TiffSink*>(h);
  // Reads are clamped to the bytes left after pos; a cursor at or past the end reads 0 bytes.
  const auto n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size),
                                         s->data.size() - std::min(s->pos, std::uint64_t(s->data.size())));
  std::memcpy(buf, s->data.data() + s->pos, n);
  s->pos += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t tiff_write(thandle_t h, void* buf, tmsize_t size) {
  auto* s = static_cast<TiffSink*>(h);
  const auto n = static_cast<std::size_t>(size);
  // Writing past the end grows the vector, zero-filling any gap left by a seek beyond the end.
  if (s->pos + n > s->data.size()) s->data.resize(s->pos + n);
  std::memcpy(s->data.data() + s->pos, buf, n);
  s->pos += n;
  return size;
}
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<TiffSink*>(h);
  // SEEK_SET is absolute, SEEK_CUR relative, and anything else is taken as relative to the end.
  if (whence == SEEK_SET) s->pos = off;
  else if (whence == SEEK_CUR) s->pos += off;
  else s->pos = s->data.size() + off;
  return s->pos;
}
// Closing does nothing, so the bytes stay in the sink after TIFFClose.
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffSink*>(h)->data.size(); }
// Returning 0 declines memory mapping, so libtiff falls back to the read callback.
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

// Writes 8- or 16-bit TIFF; Plain is deflate-compressed, while Tiled, Planar and Palette are
// uncompressed.
Bytes encode_tiff(const Image& image, Variant variant) {
  if (bytes_per_channel(image.type) == 4) unsupported("tiff", image, variant);
  if (variant != Variant::Plain && variant != Variant::Tiled && variant != Variant::Planar &&
      variant != Variant::Palette) {
    unsupported("tiff", image, variant);
  }
  const unsigned channels = channel_count(image.type);
  const unsigned sample = bytes_per_channel(image.type);
  const bool palette = variant == Variant::Palette;
  if (palette && image.type != PixelType::Rgb8) unsupported("tiff", image, variant);

  TiffSink sink;
  TIFF* tif = TIFFClientOpen("fixture", "w", &sink, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size, tiff_map,
                             tiff_unmap);
  if (!tif) fail("fixtures: libtiff");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
  // A palette image is one 8-bit index per pixel whatever the source depth.
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, palette ? 8 : sample * 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, palette ? 1 : channels);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, variant == Variant::Planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, variant == Variant::Plain ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
               palette         ? PHOTOMETRIC_PALETTE
               : channels >= 3 ? PHOTOMETRIC_RGB
                               : PHOTOMETRIC_MINISBLACK);
  // Grey with alpha and RGBA mark their last sample as unassociated alpha.
  if (!palette && (channels == 2 || channels == 4)) {
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }

  bool ok = true;
  // The index image is always allocated but only filled and written for Palette.
  Image indexed = make_image(image.width, image.height, PixelType::Gray8);
  if (palette) {
    std::vector<std::uint16_t> maps[3];
    for (auto& m : maps) m.assign(256, 0);
    std::map<std::array<std::uint8_t, 3>, std::uint8_t> index;
    for (std::uint32_t y = 0; y < image.height; ++y) {
      for (std::uint32_t x = 0; x < image.width; ++x) {
        const std::uint8_t* p = row(image, y) + std::size_t{x} * 3;
        auto [it, added] = index.try_emplace({p[0], p[1], p[2]}, static_cast<std::uint8_t>(index.size()));
        if (added) {
          if (index.size() > 256) fail("fixtures: more than 256 colours for a palette");
          // TIFF colour maps are 16-bit, and multiplying by 257 maps 8 bits exactly onto that
          // range, e.g. 255 → 65535 and 128 → 32896.
          for (int c = 0; c < 3; ++c) maps[c][it->second] = static_cast<std::uint16_t>(p[c] * 257);
        }
        row(indexed, y)[x] = it->second;
      }
    }
    TIFFSetField(tif, TIFFTAG_COLORMAP, maps[0].data(), maps[1].data(), maps[2].data());
  }
  const Image& source = palette ? indexed : image;

  // 16 × 16 tiles; edge tiles are zero-filled past the image, e.g. width 20 gives tiles at tx 0
  // and 16, the second copying 4 columns.
  if (variant == Variant::Tiled) {
    constexpr std::uint32_t kTile = 16;
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
    const std::size_t bpp = bytes_per_pixel(source.type);
    Bytes tile(std::size_t{kTile} * kTile * bpp);
    for (std::uint32_t ty = 0; ty < source.height; ty += kTile) {
      for (std::uint32_t tx = 0; tx < source.width; tx += kTile) {
        std::fill(tile.begin(), tile.end(), 0);
        for (std::uint32_t y = ty; y < std::min(ty + kTile, source.height); ++y) {
          const std::uint32_t columns = std::min(kTile, source.width - tx);
          std::memcpy(tile.data() + std::size_t{y - ty} * kTile * bpp, row(source, y) + tx * bpp, columns * bpp);
        }
        ok = ok && TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) >= 0;
      }
    }
  } else {
    // E.g. a height of 10 gives strips of 3, 3, 3 and 1 rows.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3u);  // several strips, the last one short
    // Separate planes are written one channel at a time, all rows of plane 0 before plane 1, each
    // row gathered from the interleaved source.
    if (variant == Variant::Planar) {
      Bytes line(std::size_t{image.width} * sample);
      for (unsigned c = 0; c < channels; ++c) {
        for (std::uint32_t y = 0; y < image.height; ++y) {
          for (std::uint32_t x = 0; x < image.width; ++x) {
            std::memcpy(line.data() + std::size_t{x} * sample, row(image, y) + (std::size_t{x} * channels + c) * sample,
                        sample);
          }
          ok = ok && TIFFWriteScanline(tif, line.data(), y, static_cast<std::uint16_t>(c)) >= 0;
        }
      }
    } else {
      for (std::uint32_t y = 0; y < source.height; ++y) {
        ok = ok && TIFFWriteScanline(tif, const_cast<std::uint8_t*>(row(source, y)), y, 0) >= 0;
      }
    }
  }
  // Closing writes the directory into the sink, so the data must be moved out only afterwards.
  TIFFClose(tif);
  if (!ok) fail("fixtures: libtiff could not write");
  return std::move(sink.data);
}

// ---- OpenEXR ----

class ExrSink final : public Imf::OStream {
 public:
  ExrSink() : Imf::OStream("fixture") {}
  void write(const char c[], int n) override {
    const auto count = static_cast<std::size_t>(n);
    if (pos_ + count > data.size()) data.resize(pos_ + count);
    std::memcpy(data.data() + pos_, c, count);
    pos_ += count;
  }
  std::uint64_t tellp() override { return pos_; }
  void seekp(std::uint64_t pos) override { pos_ = pos; }
  Bytes data;

 private:
  std::uint64_t pos_ = 0;
};

Bytes encode_exr(const Image& image, Variant variant) {
  if (image.type != PixelType::RgbF32 && image.type != PixelType::RgbaF32) unsupported("exr", image, variant);
  if (variant != Variant::Plain) unsupported("exr", image, variant);
  const bool alpha = image.type == PixelType::RgbaF32;
  const auto* in = reinterpret_cast<const float*>(image.pixels.data());
  // Floats become half-float Rgba pixels, with alpha 1.0 for RGB input.
  std::vector<Imf::Rgba> pixels(std::size_t{image.width} * image.height);
  for (auto& p : pixels) {
    p = Imf::Rgba(in[0], in[1], in[2], alpha ? in[3] : 1.0f);
    in += alpha ? 4 : 3;
  }
  ExrSink sink;
  {
    Imf::Header header(static_cast<int>(image.width), static_cast<int>(image.height));
    Imf::RgbaOutputFile file(sink, header, alpha ? Imf::WRITE_RGBA : Imf::WRITE_RGB, 0);
    // The frame buffer is addressed with a step of 1 pixel along x and image.width pixels along y.
    file.setFrameBuffer(pixels.data(), 1, image.width);
    file.writePixels(static_cast<int>(image.height));
  }
  return std::move(sink.data);
}

// ---- QOI ----

Bytes encode_qoi(const Image& image, Variant variant) {
  if ((image.type != PixelType::Rgb8 && image.type != PixelType::Rgba8) || variant != Variant::Plain) {
    unsupported("qoi", image, variant);
  }
  // QOI takes 3 or 4 channels and is marked as sRGB; qoi_encode returns a malloc'd buffer that is
  // freed after copying.
  qoi_desc desc{image.width, image.height, static_cast<unsigned char>(channel_count(image.type)), QOI_SRGB};
  int length = 0;
  void* data = qoi_encode(image.pixels.data(), &desc, &length);
  if (!data) fail("fixtures: qoi_encode");
  Bytes out(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + length);
  std::free(data);
  return out;
}

// ---- Netpbm ----

Bytes encode_pnm(std::string_view format, const Image& image, Variant variant) {
  if (bytes_per_channel(image.type) == 4) unsupported(format, image, variant);
  const unsigned channels = channel_count(image.type);
  const bool wide = bytes_per_channel(image.type) == 2;
  const bool ascii = variant == Variant::Ascii;
  // Either the pbm format or the Bitmap variant gives a one-bit output.
  const bool bitmap = format == "pbm" || variant == Variant::Bitmap;
  Bytes out;

  // PAM has only a binary form; Bitmap writes maxval 1 with each sample, alpha included,
  // thresholded at 128, so 128 or more becomes 1.
  if (format == "pam") {
    if (ascii) unsupported(format, image, variant);
    std::string_view tuple;
    if (bitmap) {
      if (image.type != PixelType::Gray8 && image.type != PixelType::GrayA8) unsupported(format, image, variant);
      tuple = channels == 2 ? "BLACKANDWHITE_ALPHA" : "BLACKANDWHITE";
    } else {
      constexpr std::string_view kTuples[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
      tuple = kTuples[channels - 1];
    }
    put_text(out,
             fmt::format("P7\n# vantorel test pattern\nWIDTH {}\nHEIGHT {}\nDEPTH {}\nMAXVAL {}\nTUPLTYPE {}\nENDHDR\n",
                         image.width, image.height, channels,
                         bitmap ? 1
                         : wide ? 65535
                                : 255,
                         tuple));
    for (std::uint32_t y = 0; y < image.height; ++y) {
      for (std::uint32_t x = 0; x < image.width; ++x) {
        for (unsigned c = 0; c < channels; ++c) {
          const std::uint32_t v = int_sample(image, x, y, c);
          if (bitmap) out.push_back(static_cast<std::uint8_t>(v >= 128));
          else if (wide) put_be16(out, static_cast<std::uint16_t>(v));
          else out.push_back(static_cast<std::uint8_t>(v));
        }
      }
    }
    return out;
  }

  if (bitmap) {
    // PBM comes only from 8-bit grey: P1 for text, P4 for packed bits.
    if (image.type != PixelType::Gray8) unsupported(format, image, variant);
    put_text(out, fmt::format("{}\n{} {}\n", ascii ? "P1" : "P4", image.width, image.height));
    for (std::uint32_t y = 0; y < image.height; ++y) {
      std::uint8_t byte = 0;
      for (std::uint32_t x = 0; x < image.width; ++x) {
        // In PBM, 1 means black, so samples below 128 set the bit.
        const bool black = row(image, y)[x] < 128;
        if (ascii) {
          out.push_back(black ? '1' : '0');
          if (x % 30 == 29) out.push_back('\n');  // a line may not be longer than 70 characters
          continue;
        }
        // Bits are packed most significant first, and each row ends on a byte boundary, e.g. width
        // 10 gives 2 bytes with 2 bits used in the second.
        byte = static_cast<std::uint8_t>(byte | (black ? 0x80 >> (x % 8) : 0));
        if (x % 8 == 7 || x + 1 == image.width) {
          out.push_back(byte);
          byte = 0;
        }
      }
      if (ascii) out.push_back('\n');
    }
    return out;
  }

  // PGM, PPM and PNM have no alpha channel.
  if (channels == 2 || channels == 4) unsupported(format, image, variant);
  const bool gray = channels == 1;
  // pnm accepts either grey or colour, while pgm and ppm each take only their own.
  if ((format == "pgm" && !gray) || (format == "ppm" && gray)) unsupported(format, image, variant);
  // P2 and P5 are text and binary grey, P3 and P6 text and binary colour.
  const char kind = gray ? (ascii ? '2' : '5') : (ascii ? '3' : '6');
  put_text(out, fmt::format("P{}\n# vantorel test pattern\n{} {}\n{}\n", kind, image.width, image.height,
                            wide ? 65535 : 255));
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      for (unsigned c = 0; c < channels; ++c) {
        const std::uint32_t v = int_sample(image, x, y, c);
        // Text samples are followed by a space, with a newline after each row.
        if (ascii) put_text(out, fmt::format("{} ", v));
        else if (wide) put_be16(out, static_cast<std::uint16_t>(v));
        else out.push_back(static_cast<std::uint8_t>(v));
      }
    }
    if (ascii) out.push_back('\n');
  }
  return out;
}

// ---- BMP bodies (for ICO entries and palette BMP files) ----

// A bitmap without the file header: BITMAPINFOHEADER, palette, rows bottom
// up and, for icons, the AND mask (all opaque).
Bytes bitmap_body(const Image& image, bool palette, bool icon) {
  // Sources are first converted to RGBA8, so any type can reach this point.
  const Image rgba = to8(image, true);
  Bytes out;
  const std::uint32_t bits = palette ? 8 : (icon ? 32 : 24);
  // Rows are padded to 4 bytes, e.g. width 5 at 24 bits gives (120 + 31) / 32 × 4 = 16 bytes.
  const std::size_t row_bytes = (std::size_t{image.width} * bits + 31) / 32 * 4;
  put_le32(out, 40);
  put_le32(out, image.width);
  // Icon headers give twice the height, covering the colour rows and the AND mask.
  put_le32(out, icon ? image.height * 2 : image.height);
  put_le16(out, 1);
  put_le16(out, bits);
  put_le32(out, 0);  // BI_RGB
  put_le32(out, 0);
  // Resolution 2835 pixels per metre for both axes.
  put_le32(out, 2835);
  put_le32(out, 2835);
  put_le32(out, palette ? 256 : 0);
  put_le32(out, 0);
  std::map<std::array<std::uint8_t, 3>, std::uint8_t> index;
  Bytes colours(std::size_t{256} * 4, 0);
  std::vector<Bytes> rows;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    Bytes r;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = row(rgba, y) + std::size_t{x} * 4;
      if (palette) {
        auto [it, added] = index.try_emplace({p[0], p[1], p[2]}, static_cast<std::uint8_t>(index.size()));
        if (added) {
          if (index.size() > 256) fail("fixtures: more than 256 colours for a palette");
          // Palette entries are stored blue, green, red, then a zero byte.
          colours[std::size_t{it->second} * 4] = p[2];
          colours[std::size_t{it->second} * 4 + 1] = p[1];
          colours[std::size_t{it->second} * 4 + 2] = p[0];
        }
        r.push_back(it->second);
      } else {
        r.insert(r.end(), {p[2], p[1], p[0]});
        if (bits == 32) r.push_back(p[3]);
      }
    }
    r.resize(row_bytes, 0);
    rows.push_back(std::move(r));
  }
  if (palette) out.insert(out.end(), colours.begin(), colours.end());
  // Bitmap rows run bottom up, so the last image row is written first.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) out.insert(out.end(), it->begin(), it->end());
  // The AND mask has one bit per pixel with rows padded to 32 bits, e.g. width 5 gives 4 bytes per
  // row; all bits are zero.
  if (icon) out.resize(out.size() + (std::size_t{image.width} + 31) / 32 * 4 * image.height, 0);
  return out;
}

Bytes encode_bmp_palette(const Image& image) {
  const Bytes body = bitmap_body(image, true, false);
  Bytes out = {'B', 'M'};
  put_le32(out, static_cast<std::uint32_t>(14 + body.size()));
  put_le32(out, 0);
  // The pixel data starts after the 14-byte file header, the 40-byte info header and 256 four-byte
  // palette entries.
  put_le32(out, 14 + 40 + 256 * 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// ---- ICO ----

Bytes encode_ico(const Image& image, Variant variant) {
  if (image.type != PixelType::Rgb8 && image.type != PixelType::Rgba8) unsupported("ico", image, variant);
  if (variant != Variant::Plain && variant != Variant::BmpEntries && variant != Variant::Palette) {
    unsupported("ico", image, variant);
  }
  // A smaller entry first, so that picking the largest is what finds the
  // pattern.
  const Image small = inverted(pattern(2, 2, image.type));
  auto entry = [&](const Image& img) {
    // Plain entries are complete PNG files; the other variants are bitmap bodies with AND masks.
    if (variant == Variant::Plain) return encode_png(img, Variant::Plain);
    return bitmap_body(img, variant == Variant::Palette, true);
  };
  const Bytes entries[] = {entry(small), entry(image)};
  const Image* images[] = {&small, &image};
  Bytes out;
  put_le16(out, 0);
  put_le16(out, 1);
  put_le16(out, 2);
  // The 6-byte header plus one 16-byte directory entry per image gives the offset of the first
  // image.
  std::uint32_t offset = 6 + 16 * 2;
  for (int i = 0; i < 2; ++i) {
    // A side of 256 or more is written as 0.
    out.push_back(static_cast<std::uint8_t>(images[i]->width >= 256 ? 0 : images[i]->width));
    out.push_back(static_cast<std::uint8_t>(images[i]->height >= 256 ? 0 : images[i]->height));
    out.push_back(0);
    out.push_back(0);
    put_le16(out, 1);
    put_le16(out, variant == Variant::Palette ? 8 : 32);
    put_le32(out, static_cast<std::uint32_t>(entries[i].size()));
    put_le32(out, offset);
    offset += static_cast<std::uint32_t>(entries[i].size());
  }
  for (const auto& e : entries) out.insert(out.end(), e.begin(), e.end());
  return out;
}

// ---- DDS ----

Bytes encode_dds(const Image& image, Variant variant) {
  if (image.type != PixelType::Rgb8 && image.type != PixelType::Rgba8) unsupported("dds", image, variant);
  const bool alpha = image.type == PixelType::Rgba8;
  const bool compressed = variant == Variant::Dxt1 || variant == Variant::Dxt3 || variant == Variant::Dxt5;
  if (!compressed && variant != Variant::Plain) unsupported("dds", image, variant);
  // Blocks cover 4 × 4 pixels, rounded up, e.g. 10 × 6 gives 3 × 2 blocks.
  const std::uint32_t blocks_x = (image.width + 3) / 4, blocks_y = (image.height + 3) / 4;
  const std::uint32_t block_bytes = variant == Variant::Dxt1 ? 8 : 16;

  Bytes out;
  put_text(out, "DDS ");
  put_le32(out, 124);
  // Header flag bits, with the last one choosing a linear size for compressed data or a pitch for
  // uncompressed rows.
  put_le32(out, 0x1 | 0x2 | 0x4 | 0x1000 | (compressed ? 0x80000 : 0x8));
  put_le32(out, image.height);
  put_le32(out, image.width);
  // E.g. 10 × 6 as DXT1 gives 3 × 2 × 8 = 48 bytes; uncompressed gives bytes per row.
  put_le32(out, compressed ? blocks_x * blocks_y * block_bytes : image.width * (alpha ? 4 : 3));
  put_le32(out, 0);  // depth
  put_le32(out, 0);  // mip levels
  // 44 reserved bytes, then the 32-byte pixel format.
  out.resize(out.size() + 44, 0);
  put_le32(out, 32);
  if (compressed) {
    put_le32(out, 0x4);
    put_text(out, variant == Variant::Dxt1 ? "DXT1" : variant == Variant::Dxt3 ? "DXT3" : "DXT5");
    for (int i = 0; i < 5; ++i) put_le32(out, 0);
  } else {
    // Uncompressed pixels are stored B, G, R (and A), matching the masks that follow.
    put_le32(out, alpha ? 0x41 : 0x40);
    put_le32(out, 0);
    put_le32(out, alpha ? 32 : 24);
    put_le32(out, 0x00FF0000);
    put_le32(out, 0x0000FF00);
    put_le32(out, 0x000000FF);
    put_le32(out, alpha ? 0xFF000000 : 0);
  }
  put_le32(out, 0x1000);  // caps: texture
  // The remaining caps fields and the reserved word are zero.
  out.resize(out.size() + 16, 0);

  const Image rgba = to8(image, true);
  if (!compressed) {
    for (std::uint32_t y = 0; y < image.height; ++y) {
      for (std::uint32_t x = 0; x < image.width; ++x) {
        const std::uint8_t* p = row(rgba, y) + std::size_t{x} * 4;
        out.insert(out.end(), {p[2], p[1], p[0]});
        if (alpha) out.push_back(p[3]);
      }
    }
    return out;
  }
  for (std::uint32_t by = 0; by < blocks_y; ++by) {
    for (std::uint32_t bx = 0; bx < blocks_x; ++bx) {
      std::uint8_t block[16][4];
      for (std::uint32_t i = 0; i < 16; ++i) {
        // Edge blocks repeat the last row and column.
        const std::uint32_t x = std::min(bx * 4 + i % 4, image.width - 1),
                            y = std::min(by * 4 + i / 4, image.height - 1);
        std::memcpy(block[i], row(rgba, y) + std::size_t{x} * 4, 4);
        // DXT1 is encoded as fully opaque.
        if (variant == Variant::Dxt1) block[i][3] = 255;
      }
      std::uint8_t packed[16] = {};
      if (variant == Variant::Dxt3) {
        // DXT3 stores 4 bits of explicit alpha per pixel, two pixels per byte with the even pixel
        // in the low nibble, followed by the colour block at byte 8.
        for (int i = 0; i < 16; ++i)
          packed[i / 2] = static_cast<std::uint8_t>(packed[i / 2] | (block[i][3] >> 4) << (4 * (i % 2)));
        stb_compress_dxt_block(packed + 8, &block[0][0], 0, STB_DXT_HIGHQUAL);
      } else {
        // The alpha argument is 1 only for DXT5, which adds an interpolated alpha block.
        stb_compress_dxt_block(packed, &block[0][0], variant == Variant::Dxt5 ? 1 : 0, STB_DXT_HIGHQUAL);
      }
      out.insert(out.end(), packed, packed + block_bytes);
    }
  }
  return out;
}

// ---- farbfeld ----

Bytes encode_farbfeld(const Image& image, Variant variant) {
  // farbfeld takes 16-bit RGBA only, each sample stored big-endian after the magic and the two
  // sizes.
  if (image.type != PixelType::Rgba16 || variant != Variant::Plain) unsupported("ff", image, variant);
  Bytes out;
  put_text(out, "farbfeld");
  put_be32(out, image.width);
  put_be32(out, image.height);
  const auto* p = reinterpret_cast<const std::uint16_t*>(image.pixels.data());
  for (std::size_t i = 0; i < image.pixels.size() / 2; ++i) put_be16(out, p[i]);
  return out;
}

// ---- TGA, BMP and HDR through stb_image_write ----

void stb_append(void* context, void* data, int size) {
  // stb_image_write's callback: context is the Bytes passed to the write call.
  auto* out = static_cast<Bytes*>(context);
  const auto* p = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}

Bytes encode_stb(std::string_view format, const Image& image, Variant variant) {
  Bytes out;
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  const int channels = static_cast<int>(channel_count(image.type));
  int ok = 0;
  if (format == "tga") {
    if (bytes_per_channel(image.type) != 1 || (variant != Variant::Plain && variant != Variant::Rle)) {
      unsupported(format, image, variant);
    }
    // The RLE switch is a global of stb_image_write and is set before every TGA write, so an
    // earlier call's value never carries over.
    stbi_write_tga_with_rle = variant == Variant::Rle ? 1 : 0;
    ok = stbi_write_tga_to_func(stb_append, &out, w, h, channels, image.pixels.data());
  } else if (format == "bmp") {
    // A palette BMP comes only from Rgb8 and is written by hand; stb cannot write one.
    if (variant == Variant::Palette && image.type == PixelType::Rgb8) return encode_bmp_palette(image);
    if ((image.type != PixelType::Rgb8 && image.type != PixelType::Rgba8) || variant != Variant::Plain) {
      unsupported(format, image, variant);
    }
    ok = stbi_write_bmp_to_func(stb_append, &out, w, h, channels, image.pixels.data());
  } else {
    if (image.type != PixelType::RgbF32 || variant != Variant::Plain) unsupported(format, image, variant);
    // HDR takes 3 float channels, so only RgbF32 is accepted.
    ok = stbi_write_hdr_to_func(stb_append, &out, w, h, 3, reinterpret_cast<const float*>(image.pixels.data()));
  }
  if (!ok) fail("fixtures: stb_image_write failed");
  return out;
}

std::uint8_t pattern8(std::uint32_t x, std::uint32_t y, unsigned c, bool alpha) {
  // Alpha depends only on position; the cast keeps the result modulo 256, e.g. x = 1, y = 0 for a
  // colour channel c = 0 gives 29 + 17 = 46.
  if (alpha) return static_cast<std::uint8_t>(x * 37 + y * 101 + 200);
  return static_cast<std::uint8_t>(x * 29 + y * 53 + c * 71 + 17);
}

bool uses_few_colours(std::string_view format, Variant variant) {
  // Formats and variants limited to small palettes get the 16-value pattern, so they stay under
  // the 255 and 256 colour limits.
  return format == "gif" || format == "pbm" || variant == Variant::Palette || variant == Variant::Bitmap;
}

}  // namespace

Image pattern(std::uint32_t width, std::uint32_t height, PixelType type) {
  Image image = make_image(width, height, type);
  const unsigned channels = channel_count(type);
  const bool alpha_last = has_alpha(type);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (unsigned c = 0; c < channels; ++c) {
        const bool alpha = alpha_last && c + 1 == channels;
        const std::size_t i = std::size_t{x} * channels + c;
        const std::uint8_t v = pattern8(x, y, c, alpha);
        switch (bytes_per_channel(type)) {
          case 1: row(image, y)[i] = v; break;
          case 2:
            // The high byte repeats the 8-bit pattern and the low byte varies on its own, so all
            // 16 bits carry information.
            reinterpret_cast<std::uint16_t*>(row(image, y))[i] =
                static_cast<std::uint16_t>(v << 8 | ((x * 7 + y * 13 + c * 31 + 1) & 0xFF));
            break;
          default:
            // Float samples are multiples of 1/16: colours lie in [0, 15/16] and alpha in [0, 1].
            reinterpret_cast<float*>(row(image, y))[i] = alpha
                                                             ? static_cast<float>((x + y * 3) % 17) / 16.0f
                                                             : static_cast<float>((x * 3 + y * 5 + c * 7) % 16) / 16.0f;
            break;
        }
      }
    }
  }
  return image;
}

Image gradient(std::uint32_t width, std::uint32_t height, PixelType type) {
  Image image = make_image(width, height, type);
  const unsigned channels = channel_count(type);
  // Clamping to 1 avoids dividing by zero when a side is one pixel.
  const double wx = std::max(1u, width - 1), hy = std::max(1u, height - 1);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Red runs left to right, green top to bottom, and blue along the diagonal; grey averages
      // red and green.
      const double rgb[3] = {x / wx, y / hy, (x + y) / (wx + hy)};
      for (unsigned c = 0; c < channels; ++c) {
        double v = 0;
        // Alpha falls from 1 at the left edge to 0.5 at the right.
        if (has_alpha(type) && c + 1 == channels) v = 1.0 - 0.5 * x / wx;
        else if (channels <= 2) v = (rgb[0] + rgb[1]) / 2;
        else v = rgb[c];
        const std::size_t i = std::size_t{x} * channels + c;
        // v is in [0, 1], where adding 0.5 and truncating rounds to nearest.
        // NOLINTBEGIN(bugprone-incorrect-roundings)
        switch (bytes_per_channel(type)) {
          case 1: row(image, y)[i] = static_cast<std::uint8_t>(v * 255 + 0.5); break;
          case 2:
            reinterpret_cast<std::uint16_t*>(row(image, y))[i] = static_cast<std::uint16_t>(v * 65535 + 0.5);
            break;
          default: reinterpret_cast<float*>(row(image, y))[i] = static_cast<float>(v); break;
        }
        // NOLINTEND(bugprone-incorrect-roundings)
      }
    }
  }
  return image;
}

Image pattern_few_colours(std::uint32_t width, std::uint32_t height, PixelType type) {
  Image image = make_image(width, height, type);
  const unsigned channels = channel_count(type);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // k takes 16 values, so an image never has more than 16 distinct pixels.
      const unsigned k = (x * 3 + y * 5) % 16;
      // Entry 0 is transparent black; grey entries are black or white.
      const std::uint8_t rgb[3] = {std::uint8_t(k ? k * 53 + 7 : 0), std::uint8_t(k ? k * 97 + 31 : 0),
                                   std::uint8_t(k ? k * 151 + 63 : 0)};
      for (unsigned c = 0; c < channels; ++c) {
        std::uint8_t v = 0;
        if (has_alpha(type) && c + 1 == channels) v = k ? 255 : 0;
        else if (channels <= 2) v = k % 2 ? 255 : 0;
        else v = rgb[c];
        const std::size_t i = std::size_t{x} * channels + c;
        switch (bytes_per_channel(type)) {
          case 1: row(image, y)[i] = v; break;
          // Multiplying by 257 maps 0 and 255 onto 0 and 65535 exactly.
          case 2: reinterpret_cast<std::uint16_t*>(row(image, y))[i] = static_cast<std::uint16_t>(v * 257); break;
          default: reinterpret_cast<float*>(row(image, y))[i] = static_cast<float>(v) / 255.0f; break;
        }
      }
    }
  }
  return image;
}

std::vector<std::uint8_t> encode(std::string_view format_name, const Image& image, Variant variant) {
  // Matching ignores ASCII case, and each family accepts its usual spellings.
  const std::string format = ascii_lowercase(format_name);
  if (format == "png" || format == "apng") return encode_png(image, variant);
  if (format == "jpg" || format == "jpeg" || format == "jfif") return encode_jpeg(image, variant);
  if (format == "gif") return encode_gif(image, variant);
  if (format == "webp") return encode_webp(image, variant);
  if (format == "tif" || format == "tiff") return encode_tiff(image, variant);
  if (format == "exr") return encode_exr(image, variant);
  if (format == "qoi") return encode_qoi(image, variant);
  if (format == "pbm" || format == "pgm" || format == "ppm" || format == "pnm" || format == "pam") {
    return encode_pnm(format, image, variant);
  }
  if (format == "ico") return encode_ico(image, variant);
  if (format == "dds") return encode_dds(image, variant);
  if (format == "ff") return encode_farbfeld(image, variant);
  if (format == "tga" || format == "bmp" || format == "hdr") return encode_stb(format, image, variant);
  // Unknown names throw; the message shows the name as the caller spelled it.
  fail(fmt::format("fixtures: no writer for {}", format_name));
}

std::vector<std::uint8_t> make(std::string_view format, PixelType type, std::uint32_t width, std::uint32_t height,
                               Variant variant) {
  const Image image = uses_few_colours(ascii_lowercase(format), variant) ? pattern_few_colours(width, height, type)
                                                                         : pattern(width, height, type);
  return encode(format, image, variant);
}

// The extension without its dot selects the format; a name without one gives an empty format,
// which has no writer and throws.
std::filesystem::path write(const std::filesystem::path& dir, std::string_view name, PixelType type,
                            std::uint32_t width, std::uint32_t height, Variant variant) {
  std::filesystem::path path = dir / std::string(name);
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  write_file(path, make(extension, type, width, height, variant));
  return path;
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // Any existing file is truncated; a failed open or write leaves the stream failed and throws.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail(fmt::format("fixtures: cannot write {}", path.string()));
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(fmt::format("fixtures: cannot read {}", path.string()));
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::span<const Case> cases() {
  using P = PixelType;
  using V = Variant;
  // Each row gives the extension, the type written and the variant, then the type a decoder is
  // expected to produce and a flag that is false only for the JPEG, lossy WebP and DXT rows.
  static const Case kCases[] = {
      {"png", P::Gray8, V::Plain, P::Gray8, true},        {"png", P::GrayA8, V::Plain, P::GrayA8, true},
      {"png", P::Rgb8, V::Plain, P::Rgb8, true},          {"png", P::Rgba8, V::Plain, P::Rgba8, true},
      {"png", P::Gray16, V::Plain, P::Gray16, true},      {"png", P::GrayA16, V::Plain, P::GrayA16, true},
      {"png", P::Rgb16, V::Plain, P::Rgb16, true},        {"png", P::Rgba16, V::Plain, P::Rgba16, true},
      {"png", P::Rgb8, V::Palette, P::Rgb8, true},        {"png", P::Rgba8, V::Palette, P::Rgba8, true},
      {"png", P::Rgba16, V::Interlaced, P::Rgba16, true}, {"apng", P::Rgba8, V::Animated, P::Rgba8, true},
      {"jpg", P::Rgb8, V::Plain, P::Rgb8, false},         {"jpeg", P::Gray8, V::Plain, P::Gray8, false},
      {"jfif", P::Rgb8, V::Progressive, P::Rgb8, false},  {"jpg", P::Rgb8, V::Subsampled, P::Rgb8, false},
      {"jpg", P::Rgb8, V::SeparateScans, P::Rgb8, false}, {"jpg", P::Rgb8, V::Cmyk, P::Rgb8, false},
      {"jpg", P::Rgb8, V::ExifRotated, P::Rgb8, false},   {"gif", P::Rgb8, V::Plain, P::Rgba8, true},
      {"gif", P::Rgba8, V::Interlaced, P::Rgba8, true},   {"gif", P::Rgba8, V::Animated, P::Rgba8, true},
      {"webp", P::Rgb8, V::Plain, P::Rgb8, true},         {"webp", P::Rgba8, V::Plain, P::Rgba8, true},
      {"webp", P::Rgb8, V::Lossy, P::Rgb8, false},        {"webp", P::Rgba8, V::Animated, P::Rgba8, true},
      {"tif", P::Gray8, V::Plain, P::Gray8, true},        {"tiff", P::GrayA8, V::Plain, P::GrayA8, true},
      {"tiff", P::Rgb8, V::Plain, P::Rgb8, true},         {"tiff", P::Rgba8, V::Plain, P::Rgba8, true},
      {"tiff", P::Gray16, V::Plain, P::Gray16, true},     {"tiff", P::GrayA16, V::Plain, P::GrayA16, true},
      {"tiff", P::Rgb16, V::Plain, P::Rgb16, true},       {"tiff", P::Rgba16, V::Plain, P::Rgba16, true},
      {"tiff", P::Rgb16, V::Tiled, P::Rgb16, true},       {"tiff", P::Rgba8, V::Planar, P::Rgba8, true},
      {"tiff", P::Rgb8, V::Palette, P::Rgb8, true},       {"tga", P::Gray8, V::Plain, P::Gray8, true},
      {"tga", P::GrayA8, V::Plain, P::GrayA8, true},      {"tga", P::Rgb8, V::Plain, P::Rgb8, true},
      {"tga", P::Rgba8, V::Plain, P::Rgba8, true},        {"tga", P::Rgba8, V::Rle, P::Rgba8, true},
      {"bmp", P::Rgb8, V::Plain, P::Rgb8, true},          {"bmp", P::Rgba8, V::Plain, P::Rgba8, true},
      {"bmp", P::Rgb8, V::Palette, P::Rgb8, true},        {"hdr", P::RgbF32, V::Plain, P::RgbF32, true},
      {"exr", P::RgbF32, V::Plain, P::RgbF32, true},      {"exr", P::RgbaF32, V::Plain, P::RgbaF32, true},
      {"qoi", P::Rgb8, V::Plain, P::Rgb8, true},          {"qoi", P::Rgba8, V::Plain, P::Rgba8, true},
      {"pbm", P::Gray8, V::Plain, P::Gray8, true},        {"pbm", P::Gray8, V::Ascii, P::Gray8, true},
      {"pgm", P::Gray8, V::Plain, P::Gray8, true},        {"pgm", P::Gray16, V::Ascii, P::Gray16, true},
      {"ppm", P::Rgb8, V::Ascii, P::Rgb8, true},          {"ppm", P::Rgb16, V::Plain, P::Rgb16, true},
      {"pnm", P::Rgb8, V::Plain, P::Rgb8, true},          {"pam", P::Gray8, V::Plain, P::Gray8, true},
      {"pam", P::GrayA8, V::Plain, P::GrayA8, true},      {"pam", P::Rgb8, V::Plain, P::Rgb8, true},
      {"pam", P::Rgba8, V::Plain, P::Rgba8, true},        {"pam", P::Gray16, V::Plain, P::Gray16, true},
      {"pam", P::GrayA16, V::Plain, P::GrayA16, true},    {"pam", P::Rgb16, V::Plain, P::Rgb16, true},
      {"pam", P::Rgba16, V::Plain, P::Rgba16, true},      {"pam", P::Gray8, V::Bitmap, P::Gray8, true},
      {"pam", P::GrayA8, V::Bitmap, P::GrayA8, true},     {"ico", P::Rgba8, V::Plain, P::Rgba8, true},
      {"ico", P::Rgba8, V::BmpEntries, P::Rgba8, true},   {"ico", P::Rgb8, V::Palette, P::Rgba8, true},
      {"dds", P::Rgb8, V::Plain, P::Rgb8, true},          {"dds", P::Rgba8, V::Plain, P::Rgba8, true},
      {"dds", P::Rgb8, V::Dxt1, P::Rgba8, false},         {"dds", P::Rgba8, V::Dxt3, P::Rgba8, false},
      {"dds", P::Rgba8, V::Dxt5, P::Rgba8, false},        {"ff", P::Rgba16, V::Plain, P::Rgba16, true},
  };
  return kCases;
}

std::string describe(const Case& c) {
  // Both arrays are indexed by the enum's numeric value, so their order must follow the
  // declaration order of PixelType and Variant.
  constexpr std::string_view kTypes[] = {"Gray8",   "GrayA8", "Rgb8",   "Rgba8",  "Gray16",
                                         "GrayA16", "Rgb16",  "Rgba16", "RgbF32", "RgbaF32"};
  constexpr std::string_view kVariants[] = {"Plain",       "Ascii",  "Bitmap", "Palette",     "Interlaced",
                                            "Animated",    "Offset", "Lossy",  "Progressive", "Cmyk",
                                            "ExifRotated", "Tiled",  "Planar", "Rle",         "BmpEntries",
                                            "Dxt1",        "Dxt3",   "Dxt5",   "Subsampled",  "SeparateScans"};
  return fmt::format("{} {} {}", c.format, kTypes[static_cast<int>(c.written)], kVariants[static_cast<int>(c.variant)]);
}

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so the path is taken
  // from the edited buffer.
  std::string templ = (std::filesystem::temp_directory_path() / "vantorel-test-XXXXXX").string();
  if (!::mkdtemp(templ.data())) fail("fixtures: cannot create a temporary folder");
  path_ = templ;
}

TempDir::~TempDir() {
  // Removal errors are ignored so the destructor never throws.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// Returns the stored value unscaled: 0 to 255, 0 to 65535, or the float as stored.
double sample(const Image& image, std::uint32_t x, std::uint32_t y, unsigned channel) {
  const std::size_t i = std::size_t{x} * channel_count(image.type) + channel;
  switch (bytes_per_channel(image.type)) {
    case 1: return row(image, y)[i];
    case 2: return reinterpret_cast<const std::uint16_t*>(row(image, y))[i];
    default: return reinterpret_cast<const float*>(row(image, y))[i];
  }
}

}  // namespace vantorel::fixtures
