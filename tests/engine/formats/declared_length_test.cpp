// A length that a file declares costs no more memory than the bytes the file
// still holds. For each kind of length field each format has, a file of a few
// hundred bytes declares a huge one; decoding it must end (decoded or refused)
// with under a megabyte asked of the heap, which the allocation watch counts
// whether or not the memory was touched.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/decode.hpp"
#include "engine/fixtures.hpp"
#include "engine/formats/allocations.hpp"
#include "engine/formats/reading.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using namespace reading;
using fixtures::Variant;

// A length no small file can hold: 1 GiB (and the most a PNG chunk may say).
constexpr std::uint32_t kHuge = 0x3FFFFFFF;

// What decoding a case must end in besides its cost: either outcome, an
// image (a file that decoded before a check was added must still decode), or
// a refusal with one message.
struct Expect {
  bool decodes = false;
  std::string error;  // empty: any refusal, or an image
};
const Expect kDecodes{.decodes = true, .error = {}};

struct Case {
  std::string name;  // the file's name; its extension chooses the decoder
  Bytes bytes;
  Expect expect = {};
};

// ---- PNG: chunk lengths, and the lengths inside the chunks ----

Bytes png_chunk(std::string_view type, const Bytes& data) {
  Bytes out;
  out.resize(4);
  set_be(out, 0, static_cast<std::uint32_t>(data.size()), 4);
  out = out + text(type) + data;
  out.resize(out.size() + 4);
  set_be(out, out.size() - 4, static_cast<std::uint32_t>(crc32(0, out.data() + 4, static_cast<uInt>(4 + data.size()))),
         4);
  return out;
}

// A PNG of 1 x 1 RGB pixels with `inserted` between its image header and
// its image data.
Bytes png_with(const Bytes& inserted) {
  const Bytes png = fixtures::make("png", PixelType::Rgb8, 1, 1);
  constexpr std::size_t kAfterHeader = 8 + 25;  // signature, image header
  return Bytes(png.begin(), png.begin() + kAfterHeader) + inserted + Bytes(png.begin() + kAfterHeader, png.end());
}

// `n` bytes of zeros compressed with zlib: a stream that inflates to `n`.
Bytes deflated_zeros(std::size_t n) {
  const Bytes zeros(n, 0);
  uLongf length = compressBound(static_cast<uLong>(n));
  Bytes out(length);
  EXPECT_EQ(compress2(out.data(), &length, zeros.data(), static_cast<uLong>(n), 9), Z_OK);
  out.resize(length);
  return out;
}

std::vector<Case> png_cases() {
  std::vector<Case> cases;
  // Each kind of chunk, declaring 1 GiB and holding a few bytes: the text
  // and metadata chunks, the critical ones, APNG's, and one libpng does not
  // know.
  for (std::string_view type :
       {"tEXt", "zTXt", "iTXt", "pCAL", "sCAL", "sPLT", "eXIf", "iCCP", "bKGD", "cHRM", "gAMA", "hIST", "oFFs",
        "pHYs", "sBIT", "sRGB", "sTER", "tIME", "PLTE", "tRNS", "IDAT", "IEND", "acTL", "fcTL", "fdAT", "vaNt"}) {
    Bytes chunk = png_chunk(type, text("Comment\0abc"));
    set_be(chunk, 0, kHuge, 4);
    cases.push_back({"chunk-" + std::string(type) + ".png", png_with(chunk)});
  }
  // Compressed text and a colour profile that inflate to 64 MiB.
  const Bytes bomb = deflated_zeros(std::size_t{64} << 20);
  cases.push_back({"inflating-zTXt.png", png_with(png_chunk("zTXt", text("Comment") + Bytes{0, 0} + bomb))});
  cases.push_back({"inflating-iTXt.png", png_with(png_chunk("iTXt", text("Comment") + Bytes{0, 1, 0, 0, 0} + bomb))});
  cases.push_back({"inflating-iCCP.png", png_with(png_chunk("iCCP", text("icc") + Bytes{0, 0} + bomb))});
  // A colour profile whose own header declares 1 GiB.
  Bytes profile(132, 0);
  set_be(profile, 0, kHuge, 4);
  uLongf length = compressBound(profile.size());
  Bytes compressed(length);
  EXPECT_EQ(compress2(compressed.data(), &length, profile.data(), profile.size(), 9), Z_OK);
  compressed.resize(length);
  cases.push_back({"profile-header.png", png_with(png_chunk("iCCP", text("icc") + Bytes{0, 0} + compressed))});
  return cases;
}

// ---- JPEG ----

// A marker segment: 0xFF, the marker, the length and `content`. The length
// counts itself and the content, unless `declared` gives another.
Bytes jpeg_segment(std::uint8_t marker, const Bytes& content, std::uint32_t declared = 0) {
  Bytes out = {0xFF, marker, 0, 0};
  set_be(out, 2, declared ? declared : static_cast<std::uint32_t>(2 + content.size()), 2);
  return out + content;
}

// Where a segment of `marker` starts (at its 0xFF), the first or the one
// after `passing` others, walking the segments from the start of image; a
// test fails when there is none.
std::size_t jpeg_find(const Bytes& jpeg, std::uint8_t marker, int passing = 0) {
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    if (jpeg[at + 1] == marker && passing-- == 0) return at;
    if (jpeg[at + 1] == 0xDA) {  // a scan: its entropy-coded data runs to the next marker
      at += 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
      while (at + 1 < jpeg.size() && !(jpeg[at] == 0xFF && jpeg[at + 1] != 0 && (jpeg[at + 1] & 0xF8) != 0xD0)) ++at;
      continue;
    }
    at += 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
  }
  ADD_FAILURE() << "no marker " << int{marker};
  return jpeg.size();
}

struct JpegSegment {
  const char* name;
  std::uint8_t marker;
  Bytes content;
};

Bytes jpeg_insert(const Bytes& jpeg, std::size_t at, const Bytes& inserted) {
  return Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(at)) + inserted +
         Bytes(jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
}

std::vector<Case> jpeg_cases() {
  std::vector<Case> cases;
  const Bytes plain = fixtures::make("jpg", PixelType::Rgb8, 1, 1);
  const Bytes progressive = fixtures::make("jpg", PixelType::Rgb8, 1, 1, Variant::Progressive);
  // Each kind of segment after the start of image, declaring 65535 bytes:
  // the rest of the file is a few hundred.
  Bytes icc = text("ICC_PROFILE") + Bytes{0, 1, 1} + Bytes(128, 0);
  set_be(icc, 14, kHuge, 4);  // the profile's own header declares 1 GiB
  Bytes exif = text("Exif") + Bytes{0, 0} + tiff_header(8) + tiff_directory({{0x8769, 4, 1, kHuge}});
  const JpegSegment segments[] = {
      {"APP0-JFIF", 0xE0, text("JFIF") + Bytes{0, 1, 1, 0, 0, 1, 0, 1, 0xFF, 0xFF}},
      {"APP0-JFXX-thumbnail", 0xE0, text("JFXX") + Bytes{0, 0x10, 0xFF, 0xFF}},
      {"APP1-Exif", 0xE1, exif},
      {"APP2-ICC", 0xE2, icc},
      {"APP13-Photoshop", 0xED, text("Photoshop 3.0") + Bytes{0}},
      {"APP14-Adobe", 0xEE, text("Adobe") + Bytes{0, 100, 0, 0, 0, 0, 1}},
      {"COM", 0xFE, text("comment")},
      {"DQT", 0xDB, Bytes(65, 1)},
      {"DHT", 0xC4, Bytes{0x00, 0, 1} + Bytes(14, 0) + Bytes{0}},
      {"DAC", 0xCC, Bytes{0x00, 0x10}},
      {"DRI", 0xDD, Bytes{0xFF, 0xFF}},
      {"DNL", 0xDC, Bytes{0, 1}},
      {"JPG0-unknown", 0xF0, text("unknown")},
  };
  for (const auto& s : segments) {
    cases.push_back({std::string("segment-") + s.name + "-declares-65535.jpg",
                     jpeg_insert(plain, 2, jpeg_segment(s.marker, s.content, 0xFFFF))});
  }
  // The same between the scans of a progressive file, where the decoder
  // reads markers as it goes.
  const std::size_t second_scan = jpeg_find(progressive, 0xDA, 1);
  const JpegSegment between[] = {
      {"DHT", 0xC4, Bytes{0x10, 0, 1} + Bytes(14, 0) + Bytes{0}},
      {"COM", 0xFE, text("comment")},
      {"APP1-Exif", 0xE1, exif},
  };
  for (const auto& s : between) {
    cases.push_back({std::string("progressive-between-scans-") + s.name + "-declares-65535.jpg",
                     jpeg_insert(progressive, second_scan, jpeg_segment(s.marker, s.content, 0xFFFF))});
  }
  // The frame header: its length, a component count the segment does not
  // hold, and 255 components that it does.
  {
    Bytes jpeg = plain;
    set_be(jpeg, jpeg_find(jpeg, 0xC0) + 2, 0xFFFF, 2);
    cases.push_back({"frame-header-declares-65535.jpg", jpeg});
    jpeg = plain;
    jpeg[jpeg_find(jpeg, 0xC0) + 9] = 255;
    cases.push_back({"frame-declares-255-components-in-3.jpg", jpeg});
    Bytes frame = {8, 0, 1, 0, 1, 255};
    for (int c = 0; c < 255; ++c) frame = frame + Bytes{static_cast<std::uint8_t>(c), 0x11, 0};
    cases.push_back({"frame-of-255-components.jpg", Bytes{0xFF, 0xD8} + jpeg_segment(0xC0, frame) +
                                                        jpeg_segment(0xDA, {1, 0, 0, 0, 63, 0}) +
                                                        Bytes{0, 0xFF, 0xD9}});
    jpeg = progressive;
    jpeg[jpeg_find(jpeg, 0xC2) + 9] = 255;
    cases.push_back({"progressive-frame-declares-255-components.jpg", jpeg});
  }
  // A scan header's length and its component count.
  {
    Bytes jpeg = plain;
    set_be(jpeg, jpeg_find(jpeg, 0xDA) + 2, 0xFFFF, 2);
    cases.push_back({"scan-header-declares-65535.jpg", jpeg});
    jpeg = plain;
    jpeg[jpeg_find(jpeg, 0xDA) + 4] = 255;
    cases.push_back({"scan-declares-255-components.jpg", jpeg});
  }
  // Whole files: the progressive coefficient buffers of a tiny image, and
  // the longest restart interval in both forms.
  cases.push_back({"progressive-1x1.jpg", progressive});
  const Bytes restart = jpeg_segment(0xDD, {0xFF, 0xFF});
  cases.push_back({"restart-interval-65535.jpg", jpeg_insert(plain, 2, restart)});
  cases.push_back({"progressive-restart-interval-65535.jpg", jpeg_insert(progressive, 2, restart)});
  return cases;
}

// ---- GIF ----

// A GIF89a of a 1 x 1 logical screen with a global table of two colours,
// followed by `records` as they are: frames, extensions, the trailer or not.
Bytes gif_with(const Bytes& records) {
  return text("GIF89a") + Bytes{1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255} + records;
}

// A frame of the whole screen, its local table flags `packed`, then LZW
// data of one pixel of colour 0 in a block of `block` bytes (2 are there).
Bytes gif_frame(std::uint8_t packed = 0, std::uint8_t code_size = 2, std::uint8_t block = 2) {
  return Bytes{0x2C, 0, 0, 0, 0, 1, 0, 1, 0, packed, code_size, block, 0x44, 0x01, 0};
}

std::vector<Case> gif_cases() {
  std::vector<Case> cases;
  // The global and a local colour table declaring 256 colours; the file
  // ends after two.
  Bytes global = gif_with({0, 0, 0});
  global[10] = 0x87;
  cases.push_back({"global-table-256.gif", global});
  cases.push_back({"local-table-256.gif", gif_with(Bytes{0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x87, 0, 0, 0, 1, 1, 1})});
  // Each kind of extension with a first sub-block of 255 bytes that holds
  // two: graphic control, comment, plain text, application, one unknown.
  for (const std::uint8_t label : std::vector<std::uint8_t>{0xF9, 0xFE, 0x01, 0xFF, 0x99}) {
    cases.push_back({"extension-" + std::to_string(label) + "-block-255.gif", gif_with({0x21, label, 0xFF, 'a', 'b'})});
  }
  // The NETSCAPE application block, then a sub-block of 255 bytes that
  // holds two.
  cases.push_back(
      {"application-sub-block-255.gif", gif_with(Bytes{0x21, 0xFF, 11} + text("NETSCAPE2.0") + Bytes{0xFF, 1, 0})});
  // An LZW data block of 255 bytes holding two; a minimum code size far
  // past the 12 bits LZW has.
  cases.push_back({"lzw-block-255.gif", gif_with(gif_frame(0, 2, 0xFF))});
  cases.push_back({"lzw-code-size.gif", gif_with(gif_frame(0, 0xFF) + Bytes{0x3B})});
  // Many extensions of many sub-blocks before the first frame, and many
  // frames after it: nothing that repeats may pile up.
  Bytes many;
  for (int i = 0; i < 50; ++i) {
    many = many + Bytes{0x21, 0xFE};
    for (int j = 0; j < 8; ++j) many = many + Bytes{1, 'x'};
    many.push_back(0);
  }
  for (int i = 0; i < 20; ++i) many = many + gif_frame();
  cases.push_back({"many-extensions-and-frames.gif", gif_with(many + Bytes{0x3B})});
  return cases;
}

// ---- WebP ----

// One RIFF chunk: tag, size, data, the pad byte to an even size.
Bytes webp_chunk(std::string_view tag, const Bytes& data) {
  Bytes out = text(tag);
  put_le(out, static_cast<std::uint32_t>(data.size()), 4);
  out = out + data;
  if (data.size() % 2) out.push_back(0);
  return out;
}

// A RIFF WebP of `chunks`, its size set to theirs.
Bytes webp_riff(const Bytes& chunks) {
  Bytes out = text("RIFF");
  put_le(out, static_cast<std::uint32_t>(4 + chunks.size()), 4);
  return out + text("WEBP") + chunks;
}

// The extended header of a 1 x 1 canvas with `flags`.
Bytes webp_vp8x(std::uint8_t flags) { return webp_chunk("VP8X", {flags, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }

// The image chunk (and what follows it) of a plain 1 x 1 WebP made by
// libwebp, lossless or lossy.
Bytes webp_image_chunks(Variant variant) {
  const Bytes webp = fixtures::make("webp", PixelType::Rgb8, 1, 1, variant);
  return Bytes(webp.begin() + 12, webp.end());
}

std::vector<Case> webp_cases() {
  std::vector<Case> cases;
  // The size at `at` declares nearly 1 GiB, and the container's 1 GiB, so
  // that the chunk fits the container and only the file is short of it.
  const auto declare = [](Bytes file, std::size_t at) {
    set_le(file, 4, kHuge, 4);
    if (at != 4) set_le(file, at, kHuge - 1024, 4);
    return file;
  };
  const Bytes lossless = webp_riff(webp_image_chunks(Variant::Plain));
  const Bytes lossy = webp_riff(webp_image_chunks(Variant::Lossy));
  // The container's size, and the size of the lone image chunk.
  cases.push_back({"riff-size.webp", declare(lossless, 4)});
  cases.push_back({"chunk-VP8L.webp", declare(lossless, 16)});
  cases.push_back({"chunk-VP8.webp", declare(lossy, 16)});
  // The size of the first partition of a lossy image, in its frame header:
  // the most its 19 bits say.
  Bytes partition = lossy;
  set_le(partition, 20, (le32(partition, 20) & 0x1F) | 0x7FFFFu << 5, 3);
  cases.push_back({"first-partition-size.webp", partition});

  // Behind the extended header: the extended header's own size, and each
  // kind of chunk that may come before the image.
  cases.push_back({"chunk-VP8X.webp", declare(webp_riff(webp_vp8x(0) + webp_image_chunks(Variant::Plain)), 16)});
  for (const auto& [tag, flags, variant] :
       {std::tuple{"ICCP", 0x20, Variant::Plain}, std::tuple{"EXIF", 0x08, Variant::Plain},
        std::tuple{"XMP ", 0x04, Variant::Plain}, std::tuple{"vaNt", 0x00, Variant::Plain},
        std::tuple{"ALPH", 0x10, Variant::Lossy}}) {
    const Bytes file = webp_riff(webp_vp8x(static_cast<std::uint8_t>(flags)) + webp_chunk(tag, {0, 0xFF, 0, 0}) +
                                 webp_image_chunks(variant));
    cases.push_back({"chunk-" + std::string(tag, 4) + ".webp", declare(file, 12 + 18 + 4)});
  }
  // An animation's header, its first frame, and the image inside that
  // frame.
  const Bytes animated = fixtures::make("webp", PixelType::Rgba8, 1, 1, Variant::Animated);
  for (const auto& [name, tag, skip] :
       {std::tuple{"ANIM", "ANIM", 0}, std::tuple{"ANMF", "ANMF", 0}, std::tuple{"ANMF-image", "ANMF", 8 + 16}}) {
    cases.push_back({"chunk-" + std::string(name) + ".webp", declare(animated, find(animated, tag) + skip + 4)});
  }
  return cases;
}

// ---- TIFF ----

// A little-endian TIFF of one 8-bit grey pixel, uncompressed or with
// `compression`: the header, the directory at 8, then the pixel's strip of
// `strip_bytes` bytes (only one is there). `entries` replace the image's
// own of the same tag or join them.
Bytes tiff_with(const std::vector<TiffEntry>& entries, std::uint32_t compression = 1, std::uint32_t strip_bytes = 1) {
  std::vector<TiffEntry> all = grey_tiff_entries(1, 1, compression, 0, strip_bytes);
  for (const TiffEntry& entry : entries) {
    const auto same = std::find_if(all.begin(), all.end(), [&](const TiffEntry& e) { return e[0] == entry[0]; });
    if (same != all.end()) *same = entry;
    else all.push_back(entry);
  }
  std::sort(all.begin(), all.end());
  const auto strip_at = static_cast<std::uint32_t>(8 + 2 + 12 * all.size() + 4);
  for (TiffEntry& e : all) {
    if (e[0] == 273 && e[3] == 0) e[3] = strip_at;
  }
  return tiff_header(8) + tiff_directory(all) + Bytes{0x80};
}

// A BigTIFF of one 8-bit grey pixel, little-endian or big-endian: the
// header, the directory at 16 with `count` entries declared, the image's own
// and `extra` (tag, type, count, value), then the pixel. A single short or
// long sits at the start of its 8-byte field, in its own width.
struct BigTiffEntry {
  std::uint16_t tag, type;
  std::uint64_t count, value;
};
Bytes bigtiff_with(const std::vector<BigTiffEntry>& extra, std::uint64_t count = 0, bool big_endian = false) {
  std::vector<BigTiffEntry> all = {{256, 3, 1, 1},  {257, 3, 1, 1}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
                                   {273, 16, 1, 0}, {277, 3, 1, 1}, {278, 3, 1, 1}, {279, 16, 1, 1}};
  all.insert(all.end(), extra.begin(), extra.end());
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.tag < b.tag; });
  const auto put = [big_endian](Bytes& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      out.push_back(static_cast<std::uint8_t>(v >> (8 * (big_endian ? bytes - 1 - i : i))));
    }
  };
  Bytes out = big_endian ? Bytes{'M', 'M', 0, 43, 0, 8, 0, 0} : Bytes{'I', 'I', 43, 0, 8, 0, 0, 0};
  put(out, 16, 8);
  put(out, count ? count : all.size(), 8);
  for (auto& e : all) {
    if (e.tag == 273) e.value = 16 + 8 + 20 * all.size() + 8;
    put(out, e.tag, 2);
    put(out, e.type, 2);
    put(out, e.count, 8);
    const int width = e.count != 1 ? 8 : e.type == 3 ? 2 : e.type == 4 ? 4 : 8;
    put(out, e.value, width);
    put(out, 0, 8 - width);
  }
  put(out, 0, 8);
  return out + Bytes{0x80};
}

std::vector<Case> tiff_cases() {
  std::vector<Case> cases;
  // The directory's entry count: 65535 entries in a file of a hundred
  // bytes.
  Bytes entries = tiff_with({});
  set_le(entries, 8, 0xFFFF, 2);
  cases.push_back({"entry-count.tif", entries});
  set_le(entries, 8, 4096, 2);  // the most libtiff takes
  cases.push_back({"entry-count-4096.tif", entries});

  // A tag's count, for the tags libtiff reads as arrays, declaring 1 GiB
  // of values from the directory on: the strips, samples and colour tags,
  // the texts and byte blocks, offsets of sub-directories and tables.
  constexpr std::uint32_t kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
  struct Tag {
    std::uint32_t tag, type;
    const char* name;
  };
  for (const auto& [tag, type, name] : std::vector<Tag>{{258, 3, "BitsPerSample"},
                                                        {269, 2, "DocumentName"},
                                                        {270, 2, "ImageDescription"},
                                                        {273, 4, "StripOffsets-long"},
                                                        {273, 3, "StripOffsets-short"},
                                                        {279, 4, "StripByteCounts"},
                                                        {301, 3, "TransferFunction"},
                                                        {318, 5, "WhitePoint"},
                                                        {320, 3, "ColorMap"},
                                                        {330, 4, "SubIFDs"},
                                                        {330, 13, "SubIFDs-ifd"},
                                                        {338, 3, "ExtraSamples"},
                                                        {340, 12, "SMinSampleValue"},
                                                        {347, 7, "JPEGTables"},
                                                        {532, 5, "ReferenceBlackWhite"},
                                                        {700, 1, "XMP"},
                                                        {33723, 4, "IPTC"},
                                                        {34675, 7, "ICCProfile"},
                                                        {50712, 3, "LinearizationTable"},
                                                        {50721, 10, "ColorMatrix1"}}) {
    cases.push_back({"count-" + std::string(name) + ".tif", tiff_with({{tag, type, kHuge / kSizes[type], 8}})});
  }
  cases.push_back({"big-endian-count-ImageDescription.tif", tiff_turned_big_endian(tiff_with({{270, 2, kHuge, 8}}))});
  // A tag libtiff does not know, of each type.
  for (std::uint32_t type = 1; type <= 13; ++type) {
    cases.push_back(
        {"count-unknown-type-" + std::to_string(type) + ".tif", tiff_with({{65000, type, kHuge / kSizes[type], 8}})});
  }

  // A strip's byte count, uncompressed and with each codec that reads it:
  // LZW, Deflate, PackBits, JPEG, old JPEG.
  for (const std::uint32_t compression : {1u, 5u, 8u, 32773u, 7u, 6u}) {
    cases.push_back({"strip-bytes-" + std::to_string(compression) + ".tif", tiff_with({}, compression, kHuge)});
  }
  // A tile's byte count, uncompressed and with Deflate: tiles of 16 x 16
  // instead of the strip.
  for (const std::uint32_t compression : {1u, 8u}) {
    const std::vector<TiffEntry> tiled = {
        {256, 4, 1, 1}, {257, 4, 1, 1},  {258, 3, 1, 8},  {259, 3, 1, compression},         {262, 3, 1, 1},
        {277, 3, 1, 1}, {322, 3, 1, 16}, {323, 3, 1, 16}, {324, 4, 1, 8 + 2 + 12 * 10 + 4}, {325, 4, 1, kHuge}};
    cases.push_back(
        {"tile-bytes-" + std::to_string(compression) + ".tif", tiff_header(8) + tiff_directory(tiled) + Bytes{0x80}});
  }
  // JPEG in TIFF: the tables' count; old JPEG: the interchange stream's
  // length and the count of its table offsets.
  cases.push_back({"jpeg-tables.tif", tiff_with({{347, 7, kHuge, 8}}, 7)});
  constexpr std::uint32_t kStreamAt = 8 + 2 + 12 * 11 + 4 + 1;  // after the pixel, behind 11 entries
  cases.push_back({"ojpeg-stream-length.tif", tiff_with({{513, 4, 1, kStreamAt}, {514, 4, 1, kHuge}}, 6) +
                                                  Bytes{0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00, 1, 2, 3}});
  cases.push_back({"ojpeg-qtables.tif", tiff_with({{512, 3, 1, 1}, {519, 4, kHuge / 4, 8}}, 6)});

  // BigTIFF: the entry count, and 64-bit counts of a text, of strip
  // offsets and of an unknown tag of 64-bit values.
  cases.push_back({"bigtiff-entry-count.tif", bigtiff_with({}, std::uint64_t{1} << 40)});
  cases.push_back({"bigtiff-entry-count-4096.tif", bigtiff_with({}, 4096)});
  cases.push_back({"bigtiff-count-ImageDescription.tif", bigtiff_with({{270, 2, std::uint64_t{1} << 40, 16}})});
  cases.push_back({"bigtiff-count-ImageDescription-1GiB.tif", bigtiff_with({{270, 2, kHuge, 16}})});
  for (const std::uint16_t type : std::vector<std::uint16_t>{16, 17, 18}) {
    cases.push_back(
        {"bigtiff-count-unknown-type-" + std::to_string(type) + ".tif", bigtiff_with({{65000, type, kHuge / 8, 16}})});
  }
  cases.push_back({"bigtiff-count-StripOffsets.tif", bigtiff_with({{273, 16, kHuge / 8, 16}})});

  // What libtiff never reads costs nothing, whatever it declares, and the
  // file decodes: tags of one value (libtiff reads one or none), of them a
  // resolution unit declaring a million values in 135 bytes, and one retyped
  // as text; a predictor in a Deflate file, where libtiff knows the tag;
  // tables of a codec the file does not use; a tag's second entry; a text
  // of a type its reader refuses; a tag of at most 65535 values declaring
  // more; a colour map of more values than the bits per sample give, and
  // one before the bits per sample in the directory.
  const Bytes deflated = deflated_zeros(1);
  Bytes predictor = tiff_with({{317, 3, kHuge / 2, 8}}, 8, static_cast<std::uint32_t>(deflated.size()));
  predictor.pop_back();  // the stored pixel, for its compressed form
  cases.push_back({"single-Predictor-in-Deflate.tif", predictor + deflated, kDecodes});
  for (const auto& [name, entry] :
       std::vector<std::pair<std::string, TiffEntry>>{{"single-Orientation", {274, 3, 1u << 20, 8}},
                                                      {"single-ResolutionUnit", {296, 3, 0x100000, 8}},
                                                      {"single-XResolution", {282, 5, 1u << 28, 8}},
                                                      {"single-XResolution-as-text", {282, 2, kHuge, 8}},
                                                      {"JPEGTables-uncompressed", {347, 7, kHuge, 8}},
                                                      {"ImageDescription-as-rational", {270, 5, kHuge / 8, 8}},
                                                      {"LinearizationTable-over-65535", {50712, 3, kHuge / 2, 8}},
                                                      {"ColorMap-not-of-the-bits", {320, 3, kHuge / 2, 8}}}) {
    cases.push_back({name + ".tif", tiff_with({entry}), kDecodes});
  }
  {
    std::vector<TiffEntry> dir = grey_tiff_entries(1, 1, 1, 8 + 2 + 11 * 12 + 4, 1);
    dir.push_back({270, 2, 4, 0x00636261});  // "abc", then the same tag again
    dir.push_back({270, 2, kHuge, 8});
    cases.push_back({"second-ImageDescription.tif", tiff_header(8) + tiff_directory(dir) + Bytes{0x80}, kDecodes});
    // A colour map of the count 16 bits per sample give, before them.
    dir = grey_tiff_entries(1, 1, 1, 8 + 2 + 10 * 12 + 4, 2);
    dir[2][3] = 16;
    dir.insert(dir.begin(), {320, 3, 3 << 16, 8});
    cases.push_back(
        {"ColorMap-before-BitsPerSample.tif", tiff_header(8) + tiff_directory(dir) + Bytes{0x80, 0x80}, kDecodes});
  }
  // Strip offsets and byte counts declaring more values than there are
  // strips: libtiff reads one, from the array the entry points at, after
  // the pixel.
  constexpr std::uint32_t kPixelAt = 8 + 2 + 9 * 12 + 4, kArrayAt = kPixelAt + 1;
  for (const auto& [tag, value] : {std::pair{273u, kPixelAt}, std::pair{279u, 1u}}) {
    Bytes file = tiff_with({{tag, 4, kHuge / 4, kArrayAt}});
    put_le(file, value, 4);
    cases.push_back({"more-values-than-strips-" + std::to_string(tag) + ".tif", file, kDecodes});
  }
  // BigTIFF in either byte order, plain and with a single value declaring
  // 1 G values.
  for (const bool big_endian : {false, true}) {
    const std::string order = big_endian ? "big-endian" : "little-endian";
    cases.push_back({"bigtiff-" + order + ".tif", bigtiff_with({}, 0, big_endian), kDecodes});
    cases.push_back(
        {"bigtiff-" + order + "-single-Orientation.tif", bigtiff_with({{274, 3, kHuge, 16}}, 0, big_endian), kDecodes});
  }

  // What libtiff does read is still checked: a compression given per
  // sample; a colour map and a transfer function of the count 24 bits per
  // sample give, in a palette file; the offsets of 2^20 strips of a row
  // each, and of as many tiles.
  const Expect cut{.decodes = false, .error = "truncated TIFF data"};
  cases.push_back({"Compression-per-sample.tif", tiff_with({{259, 3, kHuge / 2, 8}}), cut});
  for (const auto& [tag, count] : {std::pair{320u, 3u << 24}, std::pair{301u, 1u << 24}}) {
    cases.push_back({"colour-table-" + std::to_string(tag) + "-of-24-bits.tif",
                     tiff_with({{258, 3, 1, 24}, {262, 3, 1, 3}, {tag, 3, count, 8}}), cut});
  }
  cases.push_back({"StripOffsets-of-1M-strips.tif",
                   tiff_with({{257, 4, 1, 1u << 20}, {278, 4, 1, 1}, {273, 4, 1u << 20, 8}}), cut});
  // The offsets of 2^20 tiles of 16 x 16, their height given, or missing
  // and taken from the rows per strip.
  for (const TiffEntry height : {TiffEntry{323, 3, 1, 16}, TiffEntry{278, 4, 1, 16}}) {
    cases.push_back(
        {"TileOffsets-of-1M-tiles-" + std::to_string(height[0]) + ".tif",
         tiff_with({{257, 4, 1, 16u << 20}, {322, 3, 1, 16}, height, {324, 4, 1u << 20, 8}, {325, 4, 1, 1}}), cut});
  }
  return cases;
}

// ---- OpenEXR ----

constexpr std::uint32_t kExrTiled = 0x200, kExrLongNames = 0x400, kExrDeep = 0x800, kExrMultiPart = 0x1000;

// One header attribute: name, type name, size, value.
Bytes exr_attribute(std::string_view name, std::string_view type, const Bytes& value) {
  Bytes out = text(name) + Bytes{0} + text(type) + Bytes{0};
  put_le(out, static_cast<std::uint32_t>(value.size()), 4);
  return out + value;
}

Bytes exr_int(std::uint32_t v) {
  Bytes out;
  put_le(out, v, 4);
  return out;
}

// One entry of a channel list: the name, the pixel type (1 half, 2 float),
// linear, reserved, sampling 1 x 1.
Bytes exr_channel(std::string_view name, std::uint8_t type) {
  return text(name) + Bytes{0, type, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
}

// The attributes every image has, for 1 x 1 pixels of `channels`
// (default: one half-float channel, R), uncompressed.
Bytes exr_image_attributes(const Bytes& channels = exr_channel("R", 1)) {
  const Bytes one = exr_int(0x3F800000);  // 1.0f
  return exr_attribute("channels", "chlist", channels + Bytes{0}) + exr_attribute("compression", "compression", {0}) +
         exr_attribute("dataWindow", "box2i", Bytes(16, 0)) + exr_attribute("displayWindow", "box2i", Bytes(16, 0)) +
         exr_attribute("lineOrder", "lineOrder", {0}) + exr_attribute("pixelAspectRatio", "float", one) +
         exr_attribute("screenWindowCenter", "v2f", Bytes(8, 0)) + exr_attribute("screenWindowWidth", "float", one);
}

// An OpenEXR file of version 2 with `flags`: the header of `attributes`,
// the offset table of its one chunk, and that chunk: `chunk` after the
// part's number in a multi-part file. Where the chunk starts goes to
// `chunk_at`.
Bytes exr_file(std::uint32_t flags, const Bytes& attributes, const Bytes& chunk, std::size_t* chunk_at = nullptr) {
  Bytes out = exr_int(20000630) + exr_int(2 | flags) + attributes + Bytes{0};
  if (flags & kExrMultiPart) out.push_back(0);
  out = out + exr_int(static_cast<std::uint32_t>(out.size() + 8)) + exr_int(0);
  if (flags & kExrMultiPart) out = out + exr_int(0);
  if (chunk_at) *chunk_at = out.size();
  return out + chunk;
}

// An OpenEXR file of version 2 with `flags`: the header of `attributes`
// (ended as a multi-part file's headers are when the flag says so), a table
// of one offset for each of `chunks`, and the chunks in order. An entry that
// `written` says false for is left 0, as a writer that stopped before the
// end leaves its table.
Bytes exr_with_chunks(std::uint32_t flags, const Bytes& attributes, const std::vector<Bytes>& chunks,
                      const std::vector<bool>& written = {}) {
  Bytes out = exr_int(20000630) + exr_int(2 | flags) + attributes + Bytes{0};
  if (flags & kExrMultiPart) out.push_back(0);
  auto at = static_cast<std::uint32_t>(out.size() + 8 * chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    out = out + exr_int(written.empty() || written[i] ? at : 0) + exr_int(0);
    at += static_cast<std::uint32_t>(chunks[i].size());
  }
  for (const Bytes& chunk : chunks) out = out + chunk;
  return out;
}

// The chunk of one row (or tile, with its coordinates and level) of one
// half-float pixel, 1.0: where it is, its data size, the data.
Bytes exr_chunk(bool tiled = false) { return Bytes(tiled ? 16 : 4, 0) + exr_int(2) + Bytes{0x00, 0x3C}; }

Bytes exr_file(std::uint32_t flags, const Bytes& attributes) {
  return exr_file(flags, attributes, exr_chunk((flags & kExrTiled) != 0));
}

std::vector<Case> exr_cases() {
  std::vector<Case> cases;
  const Bytes image = exr_image_attributes();
  // An attribute's size, for known types and one the library does not
  // know: 1 GiB declared, a few bytes there.
  for (const std::string_view type : {"string", "stringvector", "chlist", "preview", "box2i", "float", "compression",
                                      "tiledesc", "m44d", "vantorelData"}) {
    Bytes attribute = exr_attribute("extra", type, text("abcd"));
    set_le(attribute, 6 + type.size() + 1, kHuge, 4);
    cases.push_back({"attribute-size-" + std::string(type) + ".exr", exr_file(0, image + attribute)});
  }
  // Lengths inside attributes that fit the file: a string of a string
  // vector, and the preview image's width x height (16384 x 16384 RGBA).
  cases.push_back({"stringvector-length.exr",
                   exr_file(0, image + exr_attribute("views", "stringvector", exr_int(kHuge) + text("abc")))});
  cases.push_back(
      {"preview-size.exr",
       exr_file(0, image + exr_attribute("preview", "preview", exr_int(16384) + exr_int(16384) + exr_int(0)))});
  // A name that never ends, with and without the flag for long names.
  cases.push_back({"name-without-end.exr", exr_file(0, image + Bytes(300, 'n'))});
  cases.push_back({"long-name-without-end.exr", exr_file(kExrLongNames, image + Bytes(300, 'n'))});

  // The data size of a chunk: a row, a tile, a row of a multi-part file.
  const Bytes part = exr_attribute("name", "string", text("a")) +
                     exr_attribute("type", "string", text("scanlineimage")) +
                     exr_attribute("chunkCount", "int", exr_int(1));
  const Bytes tiles = exr_attribute("tiles", "tiledesc", exr_int(1) + exr_int(1) + Bytes{0});
  for (const auto& [name, flags, attributes, size_at] :
       {std::tuple{"row", 0u, image, 4}, std::tuple{"tile", kExrTiled, image + tiles, 16},
        std::tuple{"multipart-row", kExrMultiPart, image + part, 4}}) {
    std::size_t at = 0;
    Bytes file = exr_file(flags, attributes, exr_chunk(flags == kExrTiled), &at);
    set_le(file, at + size_at, kHuge, 4);
    cases.push_back({"chunk-data-size-" + std::string(name) + ".exr", file});
  }
  // The library reads a flat image into a buffer of a whole chunk of every
  // channel: tiles of 4096 x 4096 pixels of 20 float channels (1.3 GB) for
  // one pixel, and 256 rows of them (DWAB) for an image of one row.
  {
    Bytes channels;
    for (char c = 'a'; c < 'a' + 20; ++c) channels = channels + exr_channel(std::string(1, c), 2);
    const Bytes many = exr_image_attributes(channels);
    const Bytes big_tiles = exr_attribute("tiles", "tiledesc", exr_int(4096) + exr_int(4096) + Bytes{0});
    cases.push_back({"tiles-4096x4096-of-20-channels.exr", exr_file(kExrTiled, many + big_tiles)});
    Bytes dwab = many;
    dwab[find(dwab, "compression") + 12 + 12 + 4] = 9;
    set_le(dwab, find(dwab, "dataWindow") + 11 + 6 + 4 + 8, 29999, 4);  // 30000 pixels wide
    cases.push_back({"dwab-one-row-of-20-channels.exr", exr_file(0, dwab)});
    // Without a compression attribute the library takes ZIP, 16 rows a
    // chunk: 640 MB for a row of a million pixels.
    const Bytes compression = exr_attribute("compression", "compression", {0});
    const auto compression_at = static_cast<std::ptrdiff_t>(find(many, "compression"));
    Bytes zip = Bytes(many.begin(), many.begin() + compression_at) +
                Bytes(many.begin() + compression_at + static_cast<std::ptrdiff_t>(compression.size()), many.end());
    set_le(zip, find(zip, "dataWindow") + 11 + 6 + 4 + 8, 999999, 4);
    cases.push_back({"no-compression-attribute-is-zip.exr", exr_file(0, zip)});
  }
  // A multi-part file's chunk count, of a part of a known and of an
  // unknown type.
  for (const std::string_view type : {"scanlineimage", "vantorelpart"}) {
    cases.push_back({"multipart-chunk-count-" + std::string(type) + ".exr",
                     exr_file(kExrMultiPart, image + exr_attribute("name", "string", text("a")) +
                                                 exr_attribute("type", "string", text(type)) +
                                                 exr_attribute("chunkCount", "int", exr_int(kHuge)))});
  }

  // Deep data, which the library composites: a pixel of one sample of
  // alpha, red and depth, stored or (too small to shrink) under zlib. Its
  // chunk holds the row, the sizes of the sample count table, of the packed
  // and of the unpacked samples (64 bits each), the table (a running count
  // of samples per pixel) and the samples. Each size declares 1 GiB in
  // turn; then the sample count 256 Mi samples, with the unpacked size
  // declaring as many bytes as they take. And the chunk count, and a deep
  // tile's packed size.
  const Bytes deep_channels = exr_channel("A", 1) + exr_channel("R", 1) + exr_channel("Z", 2);
  const Bytes deep_type =
      exr_attribute("type", "string", text("deepscanline")) + exr_attribute("version", "int", exr_int(1));
  const Bytes deep_chunk = exr_int(0) + exr_int(4) + exr_int(0) + exr_int(8) + exr_int(0) + exr_int(8) + exr_int(0) +
                           exr_int(1) + Bytes{0, 0x3C, 0, 0x3C} + exr_int(0x3F800000);
  for (const auto& [compression, name] : {std::pair{0, "stored"}, std::pair{2, "zlib"}}) {
    Bytes deep = exr_image_attributes(deep_channels) + deep_type + exr_attribute("chunkCount", "int", exr_int(1));
    deep[find(deep, "compression") + 12 + 12 + 4] = static_cast<std::uint8_t>(compression);
    for (const auto& [field, at] : {std::pair{"table-size", 4}, std::pair{"packed-size", 12},
                                    std::pair{"unpacked-size", 20}, std::pair{"sample-count", 28}}) {
      std::size_t chunk_at = 0;
      Bytes file = exr_file(kExrDeep, deep, deep_chunk, &chunk_at);
      if (std::string_view(field) == "sample-count") {
        set_le(file, chunk_at + 20, 0x7FFFFFF0, 4);
        set_le(file, chunk_at + at, 0x0FFFFFFE, 4);
      } else {
        set_le(file, chunk_at + at, kHuge, 4);
      }
      cases.push_back({"deep-" + std::string(name) + "-" + field + ".exr", file});
    }
  }
  cases.push_back({"deep-chunk-count.exr", exr_file(kExrDeep,
                                                    exr_image_attributes(deep_channels) + deep_type +
                                                        exr_attribute("chunkCount", "int", exr_int(kHuge)),
                                                    deep_chunk)});
  // Deep tables that were never written, as a writer that stopped before
  // the end leaves them: the library rebuilds them from the chunks in file
  // order, which must still decode. Two rows, each table all zeros or with
  // only its last entry 0, in a single-part file and in a multi-part one
  // (whose chunks start with the part's number).
  const auto deep_rows = [&](std::int32_t rows) {
    Bytes attributes = exr_image_attributes(deep_channels) + deep_type;
    // The window's last row: after the name, the type, the size and three
    // corners' coordinates.
    set_le(attributes, find(attributes, "dataWindow") + 11 + 6 + 4 + 12, static_cast<std::uint32_t>(rows - 1), 4);
    return attributes;
  };
  const auto deep_chunk_of_row = [&](std::uint32_t y) {
    Bytes chunk = deep_chunk;
    set_le(chunk, 0, y, 4);
    return chunk;
  };
  for (const auto& [name, written] : {std::pair{"never-written", std::vector<bool>{false, false}},
                                      std::pair{"last-entry-0", std::vector<bool>{true, false}}}) {
    cases.push_back({"deep-table-" + std::string(name) + ".exr",
                     exr_with_chunks(kExrDeep, deep_rows(2), {deep_chunk_of_row(0), deep_chunk_of_row(1)}, written),
                     kDecodes});
    cases.push_back(
        {"multipart-deep-table-" + std::string(name) + ".exr",
         exr_with_chunks(kExrDeep | kExrMultiPart, deep_rows(2) + exr_attribute("name", "string", text("a")),
                         {exr_int(0) + deep_chunk_of_row(0), exr_int(0) + deep_chunk_of_row(1)}, written),
         kDecodes});
  }

  // Headers the library reads otherwise than a walk that steps over each
  // attribute by its declared size and keeps the first of a name. A second
  // data window adds a row whose chunk declares 1 GiB, or 256 Mi samples.
  {
    const Bytes second_window = exr_attribute("dataWindow", "box2i", exr_int(0) + exr_int(0) + exr_int(0) + exr_int(1));
    Bytes huge = deep_chunk_of_row(1);
    set_le(huge, 12, kHuge, 4);
    Bytes samples = deep_chunk_of_row(1);
    set_le(samples, 20, 0x7FFFFFF0, 4);
    set_le(samples, 28, 0x0FFFFFFE, 4);
    for (const auto& [name, second] : {std::pair{"packed-size", huge}, std::pair{"sample-count", samples}}) {
      cases.push_back({"deep-second-data-window-" + std::string(name) + ".exr",
                       exr_with_chunks(kExrDeep, deep_rows(1) + second_window, {deep_chunk_of_row(0), second})});
    }
  }
  // A float declaring 32 bytes, holding 4: the 28 after them are the deep
  // type, which the library reads as the next attribute.
  {
    Bytes attributes = exr_image_attributes(deep_channels);
    const std::size_t width_at = find(attributes, "screenWindowWidth") + 18 + 6;
    set_le(attributes, width_at, 4 + 28, 4);
    Bytes huge = deep_chunk_of_row(0);
    set_le(huge, 12, kHuge, 4);
    cases.push_back(
        {"float-declaring-32-hides-the-type.exr", exr_with_chunks(kExrDeep, attributes + deep_type, {huge})});
  }
  // Compression declaring 2 bytes, the last attribute: its second byte is
  // a 0 where the library ends the header, one byte before the table a walk
  // by the declared sizes reads. That table points past the end; the one
  // the library reads, one byte earlier, to a chunk declaring 1 GiB. And a
  // rectangle declaring 17 bytes, its 17th the start of a name the library
  // reads on into what follows the header: an attribute of a type it does
  // not know, or a string, declaring 2 GiB.
  {
    Bytes attributes = deep_rows(1);
    const auto compression_at = static_cast<std::ptrdiff_t>(find(attributes, "compression"));
    const Bytes compression = exr_attribute("compression", "compression", {0});
    attributes =
        Bytes(attributes.begin(), attributes.begin() + compression_at) +
        Bytes(attributes.begin() + compression_at + static_cast<std::ptrdiff_t>(compression.size()), attributes.end()) +
        exr_attribute("compression", "compression", {0, 0});
    constexpr std::uint32_t kChunkAt = 512;  // the table's entry moved on by a byte, its top byte lost
    Bytes file =
        exr_int(20000630) + exr_int(2 | kExrDeep) + attributes + Bytes{0} + exr_int(kChunkAt >> 8) + exr_int(1u << 24);
    EXPECT_LT(file.size(), kChunkAt);
    file.resize(kChunkAt, 0);
    Bytes huge = deep_chunk_of_row(0);
    set_le(huge, 12, kHuge, 4);
    cases.push_back({"compression-declaring-2.exr", file + huge});

    // The rectangle comes last, so that the name the library reads goes on
    // past the end of the header.
    const Bytes flat = exr_image_attributes();
    const Bytes display = exr_attribute("displayWindow", "box2i", Bytes(16, 0));
    const auto display_at = static_cast<std::ptrdiff_t>(find(flat, "displayWindow"));
    Bytes mis_sized = Bytes(flat.begin(), flat.begin() + display_at) +
                      Bytes(flat.begin() + display_at + static_cast<std::ptrdiff_t>(display.size()), flat.end()) +
                      display + Bytes{'x'};
    set_le(mis_sized, mis_sized.size() - 1 - 16 - 4, 17, 4);
    for (const std::string_view type : {"vantorelData", "string"}) {
      cases.push_back({"box2i-declaring-17-then-" + std::string(type) + ".exr",
                       exr_int(20000630) + exr_int(2) + mis_sized + Bytes{0} + text(type) + Bytes{0} +
                           exr_int(0x7FFFFFF0) + text("abcd")});
    }
  }

  const Bytes deep_tile = exr_image_attributes(deep_channels) + exr_attribute("type", "string", text("deeptile")) +
                          exr_attribute("version", "int", exr_int(1)) + exr_attribute("chunkCount", "int", exr_int(1)) +
                          exr_attribute("tiles", "tiledesc", exr_int(1) + exr_int(1) + Bytes{0});
  std::size_t tile_at = 0;
  Bytes tile = exr_file(kExrDeep | kExrTiled, deep_tile, Bytes(12, 0) + deep_chunk, &tile_at);
  set_le(tile, tile_at + 16 + 8, kHuge, 4);
  cases.push_back({"deep-tile-packed-size.exr", tile});
  return cases;
}

// ---- TGA ----

// A TGA header: id length, colour map type, image type, the colour map's
// first index, length and entry bits, the sides and the bits a pixel; then
// `body` (id, colour map and pixels). Bottom-up rows, no alpha bits.
Bytes tga_file(std::uint8_t id_length, std::uint8_t map_type, std::uint8_t image_type, std::uint16_t map_first,
               std::uint16_t map_length, std::uint8_t map_bits, std::uint16_t width, std::uint16_t height,
               std::uint8_t bits, const Bytes& body) {
  Bytes out = {id_length, map_type, image_type};
  put_le(out, map_first, 2);
  put_le(out, map_length, 2);
  out.push_back(map_bits);
  put_le(out, 0, 4);  // origin
  put_le(out, width, 2);
  put_le(out, height, 2);
  out.push_back(bits);
  out.push_back(0);
  return out + body;
}

std::vector<Case> tga_cases() {
  std::vector<Case> cases;
  const Bytes pixel = {10, 20, 30};
  // The id field: 255 bytes declared, none there.
  cases.push_back({"id-length-255.tga", tga_file(255, 0, 2, 0, 0, 0, 1, 1, 24, pixel)});
  // The colour map: 65535 entries of 32 bits, of 255 bits, and a first
  // index of 65535 (stb_image skips that many bytes before the map).
  cases.push_back({"colour-map-of-65535-entries.tga", tga_file(0, 1, 1, 0, 0xFFFF, 32, 1, 1, 8, {0, 0, 0, 0, 0})});
  cases.push_back({"colour-map-entries-of-255-bits.tga", tga_file(0, 1, 1, 0, 1, 255, 1, 1, 8, Bytes(40, 0))});
  cases.push_back({"colour-map-first-index-65535.tga", tga_file(0, 1, 1, 0xFFFF, 1, 24, 1, 1, 8, {1, 2, 3, 0})});
  // Run-length packets of 128 pixels, repeated and literal, for one pixel;
  // and a run-length image of 4096 x 4096 pixels in 22 bytes.
  cases.push_back({"run-of-128-in-1-pixel.tga", tga_file(0, 0, 10, 0, 0, 0, 1, 1, 24, Bytes{0xFF} + pixel)});
  cases.push_back({"literal-packet-of-128-in-1-pixel.tga", tga_file(0, 0, 10, 0, 0, 0, 1, 1, 24, Bytes{0x7F} + pixel)});
  cases.push_back({"run-length-4096x4096.tga", tga_file(0, 0, 10, 0, 0, 0, 4096, 4096, 24, Bytes{0xFF} + pixel)});
  // A header cut before its last byte, declaring 4096 x 4096 pixels: it
  // fails as cut short, not as an image of made-up pixels.
  const Bytes header = tga_file(0, 0, 2, 0, 0, 0, 4096, 4096, 24, {});
  cases.push_back({"header-cut-short.tga", Bytes(header.begin(), header.end() - 1), {.error = "truncated TGA data"}});
  return cases;
}

// ---- BMP ----

// A BMP of `width` x `height` with a BITMAPINFOHEADER (or a longer header
// of `header_size`, zeros after the first 40 bytes), `colours` palette
// entries (grey levels) and `pixels` straight after the palette.
Bytes bmp_file(std::uint32_t header_size, std::int32_t width, std::int32_t height, std::uint16_t bits,
               std::uint32_t compression, std::uint32_t colours, const Bytes& pixels) {
  Bytes out = text("BM");
  const std::uint32_t offset = 14 + header_size + colours * 4;
  put_le(out, offset + static_cast<std::uint32_t>(pixels.size()), 4);
  put_le(out, 0, 4);
  put_le(out, offset, 4);
  put_le(out, header_size, 4);
  put_le(out, static_cast<std::uint32_t>(width), 4);
  put_le(out, static_cast<std::uint32_t>(height), 4);
  put_le(out, 1, 2);
  put_le(out, bits, 2);
  put_le(out, compression, 4);
  put_le(out, static_cast<std::uint32_t>(pixels.size()), 4);
  put_le(out, 2835, 4);
  put_le(out, 2835, 4);
  put_le(out, colours, 4);
  put_le(out, 0, 4);
  out.resize(14 + header_size, 0);
  for (std::uint32_t i = 0; i < colours; ++i) {
    const auto v = static_cast<std::uint8_t>(i * 255 / std::max(colours - 1, 1u));
    out = out + Bytes{v, v, v, 0};
  }
  return out + pixels;
}

// Byte offsets in a BMP file: the file header's fields and the info
// header's.
constexpr std::size_t kBmpFileSize = 2, kBmpOffset = 10, kBmpHeaderSize = 14, kBmpImageSize = 34, kBmpColoursUsed = 46;

Bytes bmp_with(Bytes bmp, std::size_t at, std::uint32_t value) {
  set_le(bmp, at, value, 4);
  return bmp;
}

std::vector<Case> bmp_cases() {
  std::vector<Case> cases;
  const Bytes rgb = fixtures::make("bmp", PixelType::Rgb8, 1, 1);
  const Bytes palette = bmp_file(40, 1, 1, 8, 0, 2, {1, 0, 0, 0});
  // The file header's size and pixel offset, the info header's own size,
  // its image size and palette colour count, in 24-bit and palette files.
  cases.push_back({"file-size-1GiB.bmp", bmp_with(rgb, kBmpFileSize, kHuge)});
  cases.push_back({"pixel-offset-1GiB.bmp", bmp_with(rgb, kBmpOffset, kHuge)});
  cases.push_back({"palette-pixel-offset-1GiB.bmp", bmp_with(palette, kBmpOffset, kHuge)});
  cases.push_back({"info-header-size-1GiB.bmp", bmp_with(rgb, kBmpHeaderSize, kHuge)});
  cases.push_back({"image-size-1GiB.bmp", bmp_with(rgb, kBmpImageSize, kHuge)});
  cases.push_back({"palette-colours-used-1G.bmp", bmp_with(palette, kBmpColoursUsed, kHuge)});
  // Bit fields after an info header, and the longest header (V5), whose
  // colour profile offset and size say 1 GiB.
  Bytes fields = bmp_file(40, 1, 1, 16, 3, 3, {0xFF, 0x7F, 0, 0});
  set_le(fields, 54, 0x7C00, 4);  // the masks, where a palette would be
  set_le(fields, 58, 0x03E0, 4);
  set_le(fields, 62, 0x001F, 4);
  cases.push_back({"bitfields-offset-1GiB.bmp", bmp_with(fields, kBmpOffset, kHuge)});
  Bytes v5 = bmp_file(124, 1, 1, 32, 3, 0, {1, 2, 3, 4});
  set_le(v5, 14 + 40, 0x00FF0000, 4);  // the masks
  set_le(v5, 14 + 44, 0x0000FF00, 4);
  set_le(v5, 14 + 48, 0x000000FF, 4);
  set_le(v5, 14 + 112, kHuge, 4);  // profile data offset
  set_le(v5, 14 + 116, kHuge, 4);  // profile size
  cases.push_back({"v5-profile-1GiB.bmp", v5});
  // OS/2 headers: 1.x (12 bytes, its palette length follows from the pixel
  // offset) and 2.x (64 bytes).
  Bytes os2 = text("BM") + Bytes(8, 0);
  put_le(os2, kHuge, 4);  // the pixel offset
  put_le(os2, 12, 4);
  for (int field = 0; field < 4; ++field) put_le(os2, 1, 2);  // width, height, planes, bits
  os2 = os2 + Bytes{0, 0, 0, 255, 255, 255, 0x80, 0, 0, 0};   // two colours, one row
  cases.push_back({"os2-pixel-offset-1GiB.bmp", os2});
  cases.push_back({"os2-v2-header.bmp", bmp_file(64, 1, 1, 24, 0, 0, {1, 2, 3, 0})});
  // Run-length forms: the same fields, then the runs themselves: a run and
  // a literal longer than the image, a literal longer than the file, and a
  // jump far past the image.
  const Bytes end = {0, 0, 0, 1};  // end of line, end of bitmap
  const Bytes rle8 = bmp_file(40, 1, 1, 8, 1, 2, Bytes{1, 1} + end);
  const Bytes rle4 = bmp_file(40, 1, 1, 4, 2, 2, Bytes{1, 0x10} + end);
  cases.push_back({"rle8-pixel-offset-1GiB.bmp", bmp_with(rle8, kBmpOffset, kHuge)});
  cases.push_back({"rle8-info-header-size-1GiB.bmp", bmp_with(rle8, kBmpHeaderSize, kHuge)});
  cases.push_back({"rle8-image-size-1GiB.bmp", bmp_with(rle8, kBmpImageSize, kHuge)});
  cases.push_back({"rle8-colours-used-1G.bmp", bmp_with(rle8, kBmpColoursUsed, kHuge)});
  cases.push_back({"rle4-colours-used-1G.bmp", bmp_with(rle4, kBmpColoursUsed, kHuge)});
  cases.push_back({"rle8-run-of-255.bmp", bmp_file(40, 1, 1, 8, 1, 2, Bytes{255, 1} + end)});
  cases.push_back({"rle8-literal-of-255.bmp", bmp_file(40, 1, 1, 8, 1, 2, Bytes{0, 255, 1, 0} + end)});
  cases.push_back({"rle4-literal-of-255.bmp", bmp_file(40, 1, 1, 4, 2, 2, Bytes{0, 255, 0x10, 0} + end)});
  cases.push_back({"rle8-jump-255-255.bmp", bmp_file(40, 1, 1, 8, 1, 2, Bytes{0, 2, 255, 255} + end)});
  // Files that end inside their info header, which stb_image would complete
  // with zeros: 29 bytes, cut after the first byte of an 8-bit count,
  // declaring 42 x 2488065 pixels from offset 0 (the fields the minimum size
  // is reckoned from are not all there); and a 1 x 1 file cut before its
  // colour count, whose pixel offset lies within the bytes it holds.
  Bytes cut = text("BM");
  put_le(cut, 29, 4);  // file size
  put_le(cut, 0, 4);
  put_le(cut, 0, 4);  // pixel offset
  put_le(cut, 40, 4);
  put_le(cut, 42, 4);
  put_le(cut, 2488065, 4);
  put_le(cut, 1, 2);  // planes
  cut.push_back(8);   // the bit count's first byte
  cases.push_back({"info-header-cut-in-its-bit-count.bmp", cut, {.error = "truncated BMP data"}});
  const Bytes small = bmp_with(bmp_file(40, 1, 1, 8, 0, 2, {1, 0, 0, 0}), kBmpOffset, 30);
  cases.push_back({"info-header-cut-before-its-colour-count.bmp",
                   Bytes(small.begin(), small.begin() + kBmpColoursUsed),
                   {.error = "truncated BMP data"}});
  return cases;
}

// ---- ICO ----

// An icon of one entry holding `entry`, its directory declaring `count`
// entries (one is there) and the entry's byte count and offset.
Bytes ico_file(const Bytes& entry, std::uint16_t count = 1, std::uint32_t size = 0, std::uint32_t offset = 6 + 16) {
  Bytes out;
  put_le(out, 0, 2);
  put_le(out, 1, 2);
  put_le(out, count, 2);
  out = out + Bytes{1, 1, 0, 0};
  put_le(out, 1, 2);   // planes
  put_le(out, 32, 2);  // bits
  put_le(out, size ? size : static_cast<std::uint32_t>(entry.size()), 4);
  put_le(out, offset, 4);
  return out + entry;
}

// A bitmap entry of 1 x 1 pixels: its info header (height doubled for the
// mask), at 8 bits a palette of two colours, the pixel row and the mask row.
Bytes ico_bitmap(std::uint32_t header_size = 40, std::uint32_t image_size = 8, std::uint32_t colours = 0,
                 std::uint16_t bits = 32) {
  Bytes out;
  put_le(out, header_size, 4);
  put_le(out, 1, 4);
  put_le(out, 2, 4);
  put_le(out, 1, 2);
  put_le(out, bits, 2);
  put_le(out, 0, 4);
  put_le(out, image_size, 4);
  put_le(out, 0, 4);  // resolution
  put_le(out, 0, 4);
  put_le(out, colours, 4);
  put_le(out, 0, 4);
  if (bits == 8) out = out + Bytes{0, 0, 0, 0, 255, 255, 255, 0} + Bytes{1, 0, 0, 0};
  else out = out + Bytes{10, 20, 30, 255};
  return out + Bytes{0, 0, 0, 0};
}

std::vector<Case> ico_cases() {
  std::vector<Case> cases;
  const Bytes bitmap = ico_bitmap();
  // The directory: its entry count (one entry there, pointing past where
  // 65535 would end), an entry's byte count and its offset.
  cases.push_back({"65535-entries.ico", ico_file({}, 0xFFFF, 8, 6 + 16 * 0xFFFF)});
  cases.push_back({"entry-size-1GiB.ico", ico_file(bitmap, 1, kHuge)});
  cases.push_back({"entry-offset-1GiB.ico", ico_file(bitmap, 1, 0, kHuge)});
  // A bitmap entry's header size, image size and palette colour count.
  cases.push_back({"bitmap-header-size-1GiB.ico", ico_file(ico_bitmap(kHuge))});
  cases.push_back({"bitmap-image-size-1GiB.ico", ico_file(ico_bitmap(40, kHuge))});
  cases.push_back({"bitmap-colours-used-1G.ico", ico_file(ico_bitmap(40, 8, kHuge, 8))});
  cases.push_back({"bitmap-8-bit.ico", ico_file(ico_bitmap(40, 8, 2, 8))});
  // A PNG entry: its chunks' lengths hold inside an icon too.
  Bytes chunk = png_chunk("tEXt", text("Comment\0abc"));
  set_be(chunk, 0, kHuge, 4);
  cases.push_back({"png-entry-chunk-tEXt.ico", ico_file(png_with(chunk))});
  cases.push_back(
      {"png-entry-inflating-iCCP.ico",
       ico_file(png_with(png_chunk("iCCP", text("icc") + Bytes{0, 0} + deflated_zeros(std::size_t{4} << 20))))});
  return cases;
}

// ---- DDS ----

// Byte offsets in a DDS file: the header's size, pitch, depth and mipmap
// count, the pixel format's size, code and bit count.
constexpr std::size_t kDdsHeaderSize = 4, kDdsPitch = 20, kDdsDepth = 24, kDdsMipmaps = 28, kDdsFormatSize = 76,
                      kDdsFormatFlags = 80, kDdsCode = 84, kDdsBitCount = 88;

Bytes dds_with(Bytes dds, std::size_t at, std::uint32_t value) {
  set_le(dds, at, value, 4);
  return dds;
}

std::vector<Case> dds_cases() {
  std::vector<Case> cases;
  const Bytes rgb = fixtures::make("dds", PixelType::Rgb8, 1, 1);
  const Bytes dxt1 = fixtures::make("dds", PixelType::Rgb8, 1, 1, Variant::Dxt1);
  cases.push_back({"header-size-1GiB.dds", dds_with(rgb, kDdsHeaderSize, kHuge)});
  cases.push_back({"pitch-1GiB.dds", dds_with(rgb, kDdsPitch, kHuge)});
  cases.push_back({"linear-size-1GiB.dds", dds_with(dxt1, kDdsPitch, kHuge)});
  cases.push_back({"depth-1G.dds", dds_with(rgb, kDdsDepth, kHuge)});
  cases.push_back({"mipmaps-1G.dds", dds_with(rgb, kDdsMipmaps, kHuge)});
  cases.push_back({"pixel-format-size-1GiB.dds", dds_with(rgb, kDdsFormatSize, kHuge)});
  cases.push_back({"bit-count-1G.dds", dds_with(rgb, kDdsBitCount, kHuge)});
  // The extended header: a format, dimension and array size of 1 G.
  Bytes dx10 = dds_with(dds_with(rgb, kDdsFormatFlags, 0x4), kDdsCode, 0x30315844);  // "DX10"
  dx10.resize(128);
  for (int i = 0; i < 5; ++i) put_le(dx10, kHuge, 4);
  cases.push_back({"dx10-header-1G.dds", dx10});
  // Sides: 4096 x 4096 block-compressed pixels in one block.
  cases.push_back({"dxt1-4096x4096.dds", dds_with(dds_with(dxt1, 12, 4096), 16, 4096)});
  return cases;
}

// ---- Radiance HDR ----

// A Radiance file with `resolution` as its resolution line and `data` after.
Bytes hdr_file(std::string_view resolution, const Bytes& data, std::string_view extra_line = {}) {
  Bytes out = text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n");
  if (!extra_line.empty()) out = out + text(extra_line) + text("\n");
  return out + text("\n") + text(resolution) + text("\n") + data;
}

std::vector<Case> hdr_cases() {
  std::vector<Case> cases;
  // The resolution line: ten million rows, or 32767 columns, in a few bytes.
  cases.push_back({"10000000-rows.hdr", hdr_file("-Y 10000000 +X 1", Bytes(16, 0x80))});
  cases.push_back({"32767-columns.hdr", hdr_file("-Y 1 +X 32767", Bytes{2, 2, 0x7F, 0xFF, 0xFF, 0x80})});
  cases.push_back({"resolution-of-300-digits.hdr", hdr_file("-Y " + std::string(300, '9') + " +X 1", Bytes(4, 0x80))});
  // A header line longer than any the reader looks at.
  cases.push_back({"header-line-of-5000-bytes.hdr", hdr_file("-Y 1 +X 1", {1, 2, 3, 128}, std::string(5000, 'x'))});
  // A run-length scanline declaring 32767 pixels in an 8-pixel image, and
  // runs longer than its row.
  cases.push_back({"scanline-declares-32767.hdr", hdr_file("-Y 1 +X 8", Bytes{2, 2, 0x7F, 0xFF} + Bytes(32, 0x80))});
  cases.push_back({"run-of-127-in-8.hdr", hdr_file("-Y 1 +X 8", Bytes{2, 2, 0, 8, 0xFF, 0x80} + Bytes(32, 0))});
  cases.push_back({"literal-of-128-in-8.hdr", hdr_file("-Y 1 +X 8", Bytes{2, 2, 0, 8, 0x80} + Bytes(32, 0))});
  return cases;
}

// ---- PNM family ----

// A PAM of one grey pixel with `lines` in its header before the end.
Bytes pam_file(std::string_view lines, std::size_t samples = 1) {
  return text("P7\n") + text(lines) + text("ENDHDR\n") + Bytes(samples, 7);
}

std::vector<Case> pnm_cases() {
  std::vector<Case> cases;
  const std::string digits(3000, '9');
  const std::string zeros(3000, '0');
  // Header tokens: a comment, a number of 3000 digits, and one whose 3000
  // leading zeros make a small value.
  cases.push_back(
      {"comment-of-3000-bytes.ppm", text("P6\n#" + std::string(3000, 'c') + "\n1 1\n255\n") + Bytes{1, 2, 3}});
  cases.push_back({"width-of-3000-digits.pgm", text("P5\n" + digits + " 1\n255\n") + Bytes{1}});
  cases.push_back({"maxval-of-3000-digits.pgm", text("P5\n1 1\n" + zeros + "255\n") + Bytes{1}});
  cases.push_back({"sample-of-3000-digits.pgm", text("P2\n1 1\n255\n" + zeros + "7\n")});
  // PAM: its lines, a comment line, TUPLTYPE lines adding up, DEPTH and
  // MAXVAL at their largest.
  cases.push_back({"pam-comment-of-5000-bytes.pam",
                   pam_file("#" + std::string(5000, 'c') + "\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n")});
  cases.push_back({"pam-line-of-5000-bytes.pam", pam_file("WIDTH 1" + std::string(5000, ' ') + "\nHEIGHT 1\n")});
  std::string tuple;
  for (int i = 0; i < 3; ++i) tuple += "TUPLTYPE " + std::string(2000, 'T') + "\n";
  cases.push_back({"pam-tupltype-of-6000-bytes.pam", pam_file("WIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n" + tuple)});
  cases.push_back({"pam-depth-4294967295.pam", pam_file("WIDTH 1\nHEIGHT 1\nDEPTH 4294967295\nMAXVAL 255\n")});
  cases.push_back(
      {"pam-depth-4294967295-rgb.pam", pam_file("WIDTH 1\nHEIGHT 1\nDEPTH 4294967295\nMAXVAL 255\nTUPLTYPE RGB\n")});
  cases.push_back({"pam-maxval-4294967295.pam", pam_file("WIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 4294967295\n")});
  // Sides: 4096 x 4096 pixels in a few bytes, raw and plain.
  cases.push_back({"4096x4096.ppm", text("P6\n4096 4096\n255\n") + Bytes{1, 2, 3}});
  cases.push_back({"4096x4096-plain.pbm", text("P1\n4096 4096\n0 1\n")});
  return cases;
}

// ---- QOI ----

std::vector<Case> qoi_cases() {
  std::vector<Case> cases;
  // The sides are its only lengths: 8192 x 8192 pixels (256 MiB) in one run
  // chunk and the end marker. Memory reserved for the pixels themselves is
  // counted in the sanitizer build only: elsewhere an image of 2 MiB or more
  // is mapped apart from the heap.
  Bytes qoi = text("qoif") + Bytes(8, 0);
  set_be(qoi, 4, 8192, 4);
  set_be(qoi, 8, 8192, 4);
  cases.push_back({"8192x8192.qoi", qoi + Bytes{4, 0, 0xFD, 0, 0, 0, 0, 0, 0, 0, 1}});
  return cases;
}

// ---- farbfeld ----

std::vector<Case> farbfeld_cases() {
  std::vector<Case> cases;
  // The sides are its only lengths: 4096 x 4096 pixels (128 MiB) holding
  // one pixel.
  Bytes ff = text("farbfeld") + Bytes(8, 0);
  set_be(ff, 8, 4096, 4);
  set_be(ff, 12, 4096, 4);
  cases.push_back({"4096x4096.ff", ff + Bytes(8, 0xFF)});
  return cases;
}

TEST(DeclaredLengths, NoneCostsMoreMemoryThanTheFileHolds) {
  std::vector<Case> cases;
  for (auto* add : {png_cases, jpeg_cases, gif_cases, webp_cases, tiff_cases, exr_cases, tga_cases, bmp_cases,
                    ico_cases, dds_cases, hdr_cases, pnm_cases, qoi_cases, farbfeld_cases}) {
    for (auto& c : add()) cases.push_back(std::move(c));
  }
  fixtures::TempDir dir;
  for (const auto& [name, bytes, expect] : cases) {
    SCOPED_TRACE(name + ", " + std::to_string(bytes.size()) + " bytes");
    const fs::path path = dir.path() / name;
    fixtures::write_file(path, bytes);
    std::expected<Image, std::string> image;
    std::uint64_t asked = 0;
    {
      const allocations::Watch watch;
      image = decode_image(path);
      asked = watch.total();
    }
    EXPECT_LT(asked, kFewBytes) << (image ? std::string("decoded") : image.error());
    if (expect.decodes) {
      EXPECT_TRUE(image) << image.error();
    }
    if (!expect.error.empty()) {
      EXPECT_EQ(image ? std::string("decoded") : image.error(), expect.error);
    }
  }
}

// What the PNG decoder leaves unread changes no pixels: a PNG with every
// kind of metadata chunk decodes as the same image without them.
TEST(DeclaredLengths, PngMetadataChunksLeaveThePixelsAsTheyAre) {
  const Image expected = fixtures::pattern(5, 3, PixelType::Rgba16);
  const Bytes plain = fixtures::encode("png", expected);
  const Bytes metadata = png_chunk("tEXt", text("Title\0x")) +
                         png_chunk("zTXt", text("Note") + Bytes{0, 0} + deflated_zeros(9)) +
                         png_chunk("gAMA", {0, 0, 0xB1, 0x8F}) + png_chunk("sRGB", {0}) +
                         png_chunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}) + png_chunk("sBIT", {4, 4, 4, 4}) +
                         png_chunk("bKGD", {0, 1, 0, 2, 0, 3}) + png_chunk("vaNt", text("ours"));
  constexpr std::size_t kAfterHeader = 8 + 25;
  const Bytes with =
      Bytes(plain.begin(), plain.begin() + kAfterHeader) + metadata + Bytes(plain.begin() + kAfterHeader, plain.end());
  auto a = decode_image_bytes("png", plain);
  auto b = decode_image_bytes("png", with);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_TRUE(same_pixels(*a, *b));
  EXPECT_TRUE(same_pixels(*a, expected));
}

}  // namespace
}  // namespace vantorel
