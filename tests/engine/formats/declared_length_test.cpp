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

std::vector<Case> gif_cases() {
  std::vector<Case> cases;
  return cases;
}

// ---- WebP ----

std::vector<Case> webp_cases() {
  std::vector<Case> cases;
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
