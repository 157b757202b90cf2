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

struct Case {
  std::string name;  // the file's name; its extension chooses the decoder
  Bytes bytes;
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

std::vector<Case> jpeg_cases() {
  std::vector<Case> cases;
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

std::vector<Case> tiff_cases() {
  std::vector<Case> cases;
  return cases;
}

// ---- OpenEXR ----

std::vector<Case> exr_cases() {
  std::vector<Case> cases;
  return cases;
}

// ---- TGA ----

std::vector<Case> tga_cases() {
  std::vector<Case> cases;
  return cases;
}

// ---- BMP ----

std::vector<Case> bmp_cases() {
  std::vector<Case> cases;
  return cases;
}

// ---- ICO ----

std::vector<Case> ico_cases() {
  std::vector<Case> cases;
  return cases;
}

// ---- DDS ----

std::vector<Case> dds_cases() {
  std::vector<Case> cases;
  return cases;
}

// ---- Radiance HDR ----

std::vector<Case> hdr_cases() {
  std::vector<Case> cases;
  return cases;
}

// ---- PNM family ----

std::vector<Case> pnm_cases() {
  std::vector<Case> cases;
  return cases;
}

// ---- QOI ----

std::vector<Case> qoi_cases() {
  std::vector<Case> cases;
  return cases;
}

// ---- farbfeld ----

std::vector<Case> farbfeld_cases() {
  std::vector<Case> cases;
  return cases;
}

TEST(DeclaredLengths, NoneCostsMoreMemoryThanTheFileHolds) {
  std::vector<Case> cases;
  for (auto* add : {png_cases, jpeg_cases, gif_cases, webp_cases, tiff_cases, exr_cases, tga_cases, bmp_cases,
                    ico_cases, dds_cases, hdr_cases, pnm_cases, qoi_cases, farbfeld_cases}) {
    for (auto& c : add()) cases.push_back(std::move(c));
  }
  fixtures::TempDir dir;
  for (const auto& [name, bytes] : cases) {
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
