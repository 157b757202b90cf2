// Test images of every format the engine decodes, made on the fly with the
// codecs' own writers (libpng, libjpeg-turbo, giflib, libwebp, libtiff,
// OpenEXR, qoi.h, stb_image_write) or small writers of our own where a
// format has none. Nothing binary is committed.
//
//   fixtures::TempDir dir;
//   auto path = fixtures::write(dir.path(), "photo.jpg", PixelType::Rgb8, 64, 48);
//   auto bytes = fixtures::make("png", PixelType::Rgba16, 5, 3);
//   Image expected = fixtures::pattern(5, 3, PixelType::Rgba16);
//
// Every writer stores fixtures::pattern(); lossless formats decode back to
// exactly that pattern (see Case::lossless). Helpers throw std::runtime_error
// for a combination they cannot write, so a test fails loudly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/image.hpp"

namespace vantorel::fixtures {

// Forms of a format beyond its pixel type. Not every format has every form.
enum class Variant {
  Plain,        // the format's ordinary form
  Ascii,        // PNM: plain (P1-P3) instead of raw (P4-P6)
  Bitmap,       // PBM / PAM BLACKANDWHITE: one bit a pixel (pattern thresholded)
  Palette,      // PNG / TIFF / BMP / ICO: indexed colour (the pattern must have at most 256 colours)
  Interlaced,   // PNG Adam7, GIF interlaced rows
  Animated,     // APNG, GIF, WebP: a second frame after the pattern
  Offset,       // GIF, WebP: first frame smaller than the canvas, one pixel in from the top left
  Lossy,        // WebP lossy
  Progressive,  // JPEG
  Cmyk,         // JPEG stored as Adobe CMYK
  ExifRotated,  // JPEG with an EXIF orientation of 6 (to be shown turned 90 degrees)
  Tiled,        // TIFF tiles instead of strips
  Planar,       // TIFF one plane a sample
  Rle,          // TGA run-length encoded
  BmpEntries,   // ICO: bitmap entries instead of PNG
  Dxt1,         // DDS block compression
  Dxt3,
  Dxt5,
  Subsampled,     // JPEG 4:2:0 with a restart marker after every MCU row
  SeparateScans,  // JPEG sequential, one scan per component
};

// A deterministic pattern: neighbouring pixels and channels differ, 16-bit
// samples have distinct high and low bytes, float samples are multiples of
// 1/16 in 0..1 (exact in half floats and RGBE), alpha covers 0 to 255.
Image pattern(std::uint32_t width, std::uint32_t height, PixelType type);

// A smooth ramp (red along x, green along y, blue along the diagonal, alpha
// fading from 255 to 128), for lossy formats and resizing.
Image gradient(std::uint32_t width, std::uint32_t height, PixelType type);

// A pattern with few colours (for palettes: at most 16 distinct pixels).
Image pattern_few_colours(std::uint32_t width, std::uint32_t height, PixelType type);

// The bytes of a `format` file (an extension such as "png", "jpg", "pam")
// holding `image`.
std::vector<std::uint8_t> encode(std::string_view format, const Image& image, Variant variant = Variant::Plain);

// encode(format, pattern(...)), or pattern_few_colours for palette forms.
std::vector<std::uint8_t> make(std::string_view format, PixelType type, std::uint32_t width, std::uint32_t height,
                               Variant variant = Variant::Plain);

// Writes make(<extension of name>, ...) to dir / name and returns the path.
std::filesystem::path write(const std::filesystem::path& dir, std::string_view name, PixelType type,
                            std::uint32_t width, std::uint32_t height, Variant variant = Variant::Plain);

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

// One supported combination: what the decoder should give back for it.
struct Case {
  std::string_view format;
  PixelType written;
  Variant variant;
  PixelType decoded;  // the type the engine's decoder returns
  bool lossless;      // decodes back to exactly the written pattern (after conversion to `decoded`)
};

// Every combination the generator writes, for table-driven tests.
std::span<const Case> cases();

std::string describe(const Case& c);

// A fresh folder under the system's temporary folder, removed with
// everything in it when this goes out of scope.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sample `channel` of pixel (x, y) widened to double, for comparisons
// across pixel types (8-bit as 0..255, 16-bit as 0..65535, float as is).
double sample(const Image& image, std::uint32_t x, std::uint32_t y, unsigned channel);

}  // namespace vantorel::fixtures
