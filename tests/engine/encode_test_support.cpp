/*
 * Reads the encoders' output back with libraries other than the engine: stb_image for PNG pixels,
 * libdeflate to walk and inflate PNG chunks, TurboJPEG for JPEG headers and pixels, and libwebp
 * for WebP. The decoders return an empty or zero-sized result when the library rejects the bytes,
 * so the tests' comparisons fail instead of reading freed or missing memory. samples_of puts an
 * Image into the same row-by-row uint16 sample layout, so the two sides can be compared directly.
 * stb_image is compiled here as a static, PNG-only implementation, with its warnings silenced.
 */
#include "engine/encode_test_support.hpp"

#include <libdeflate.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wnull-dereference"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace vantorel::testutil {
namespace {

// PNG stores chunk lengths, CRCs and IHDR fields big-endian; for example, the bytes 00 00 00 0D
// read as 13.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

Decoded decode_png_stb(const std::vector<std::uint8_t>& bytes) {
  Decoded d;
  const int len = static_cast<int>(bytes.size());
  // The 16-bit check comes first because the 8-bit loader would reduce 16-bit samples to 8 bits.
  if (stbi_is_16_bit_from_memory(bytes.data(), len)) {
    // Asking for 0 components keeps the file's own channel count, which stb reports in d.channels.
    stbi_us* px = stbi_load_16_from_memory(bytes.data(), len, &d.width, &d.height, &d.channels, 0);
    if (!px) return {};
    d.samples.assign(px, px + std::size_t(d.width) * d.height * d.channels);
    stbi_image_free(px);
  } else {
    stbi_uc* px = stbi_load_from_memory(bytes.data(), len, &d.width, &d.height, &d.channels, 0);
    if (!px) return {};
    d.samples.assign(px, px + std::size_t(d.width) * d.height * d.channels);
    stbi_image_free(px);
  }
  return d;
}

PngStructure png_structure(const std::vector<std::uint8_t>& bytes, std::size_t row_bytes) {
  PngStructure s;
  std::vector<std::uint8_t> zdata;
  // Parsing skips the 8-byte PNG signature.
  std::size_t at = 8;
  std::uint32_t height = 0;
  // Each chunk carries 12 bytes of framing around its data: a 4-byte length, a 4-byte type and a
  // 4-byte CRC.
  while (at + 12 <= bytes.size()) {
    const std::uint32_t len = be32(&bytes[at]);
    // A length that runs past the end stops the walk, keeping the chunks read so far.
    if (at + 12 + len > bytes.size()) break;
    const std::string type(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
    s.chunks.push_back(type);
    const std::uint8_t* data = &bytes[at + 8];
    // The CRC covers the type and data but not the length field.
    if (libdeflate_crc32(0, &bytes[at + 4], 4 + std::size_t{len}) != be32(data + len)) s.crcs_ok = false;
    if (type == "IHDR") {
      // IHDR holds the width at offset 0, the height at 4, the bit depth at 8 and the colour type
      // at 9.
      height = be32(data + 4);
      s.bit_depth = data[8];
      s.colour_type = data[9];
    }
    // The zlib stream may be split over several IDAT chunks, so their data is joined before
    // inflating.
    if (type == "IDAT") zdata.insert(zdata.end(), data, data + len);
    at += 12 + std::size_t{len};
  }
  // Each row is one filter byte plus row_bytes. For example, with row_bytes 148 and 23 rows, the
  // buffer holds 149 * 23 = 3427 bytes.
  std::vector<std::uint8_t> raw((row_bytes + 1) * height);
  libdeflate_decompressor* dec = libdeflate_alloc_decompressor();
  std::size_t got = 0;
  const auto r = libdeflate_zlib_decompress(dec, zdata.data(), zdata.size(), raw.data(), raw.size(), &got);
  libdeflate_free_decompressor(dec);
  // Filters are collected only when the output fills the buffer exactly, so a wrong row length
  // leaves the list empty and the test's comparison fails.
  if (r == LIBDEFLATE_SUCCESS && got == raw.size()) {
    for (std::uint32_t y = 0; y < height; ++y) s.filters.push_back(raw[y * (row_bytes + 1)]);
  }
  return s;
}

JpegHeader jpeg_header(const std::vector<std::uint8_t>& bytes) {
  JpegHeader h;
  tjhandle tj = tjInitDecompress();
  // This reads only the size, chroma subsampling and colourspace, without decoding any pixels.
  tjDecompressHeader3(tj, bytes.data(), bytes.size(), &h.width, &h.height, &h.subsampling, &h.colourspace);
  tjDestroy(tj);
  return h;
}

Decoded decode_jpeg_rgb(const std::vector<std::uint8_t>& bytes) {
  Decoded d;
  const JpegHeader h = jpeg_header(bytes);
  // Pitch 0 passed to tjDecompress2 means tightly packed rows of width * 3 bytes.
  std::vector<std::uint8_t> px(std::size_t(h.width) * h.height * 3);
  tjhandle tj = tjInitDecompress();
  const int r = tjDecompress2(tj, bytes.data(), bytes.size(), px.data(), h.width, 0, h.height, TJPF_RGB, 0);
  tjDestroy(tj);
  // On failure the result keeps its zero sizes and empty samples.
  if (r != 0) return d;
  d.width = h.width;
  d.height = h.height;
  d.channels = 3;
  d.samples.assign(px.begin(), px.end());
  return d;
}

WebpInfo webp_info(const std::vector<std::uint8_t>& bytes) {
  WebpInfo info;
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &f) != VP8_STATUS_OK) return info;
  info.width = f.width;
  info.height = f.height;
  info.has_alpha = f.has_alpha != 0;
  // In libwebp's features, format 2 is lossless, 1 is lossy and 0 is mixed or undefined.
  info.lossless = f.format == 2;
  return info;
}

Decoded decode_webp_rgba(const std::vector<std::uint8_t>& bytes) {
  Decoded d;
  // WebPDecodeRGBA always gives four channels, filling alpha with 255 when the file has none.
  std::uint8_t* px = WebPDecodeRGBA(bytes.data(), bytes.size(), &d.width, &d.height);
  if (!px) return {};
  d.channels = 4;
  d.samples.assign(px, px + std::size_t(d.width) * d.height * 4);
  WebPFree(px);
  return d;
}

std::vector<std::uint16_t> samples_of(const Image& image) {
  // This counts samples, not bytes: width * height * channels.
  const std::size_t n = std::size_t(image.width) * image.height * channel_count(image.type);
  std::vector<std::uint16_t> out(n);
  const std::uint8_t* p = image.pixels.data();
  for (std::size_t i = 0; i < n; ++i) {
    // Any width other than one byte is read as a 2-byte value in native byte order.
    if (bytes_per_channel(image.type) == 1) {
      out[i] = p[i];
    } else {
      std::memcpy(&out[i], p + 2 * i, 2);
    }
  }
  return out;
}

}  // namespace vantorel::testutil
