// JPEG output: 4:4:4, baseline, the library's default Huffman tables, the
// bytes TurboJPEG's tjCompress2 gives. Rows go to the compressor one at a
// time: RGB8 and RGBA8 rows as they are, other types converted a row at a
// time, so no whole RGB copy is made (a grey image would triple in size).
#include <climits>

#include "engine/convert.hpp"
#include "engine/encoders.hpp"
#include "engine/jpeg_writer.hpp"
#include "messages.hpp"

namespace vantorel::encoders {

std::expected<void, std::string> jpeg(const Image& image, std::uint8_t quality, const std::filesystem::path& path,
                                      Publish mode) {
  if (quality < 1 || quality > 100) {
    return std::unexpected(msg::fill(msg::kJpegCompressFailed, msg::fill(msg::kJpegQualityRange, quality)));
  }
  if (image.width > INT_MAX || image.height > INT_MAX || image.stride() > INT_MAX) {
    return std::unexpected(
        msg::fill(msg::kJpegCompressFailed, msg::fill(msg::kJpegTooLarge, image.width, image.height)));
  }

  // RGBA rows are read as RGBX: the fourth byte is skipped, so alpha is
  // dropped, not blended.
  const bool direct = image.type == PixelType::Rgb8 || image.type == PixelType::Rgba8;
  const JpegRows layout = image.type == PixelType::Rgba8 ? JpegRows::Rgbx : JpegRows::Rgb;
  PixelBuffer row;
  if (!direct) {
    auto buffer = PixelBuffer::allocate(std::size_t{image.width} * 3);
    if (!buffer) return std::unexpected(msg::fill(msg::kJpegCompressFailed, buffer.error()));
    row = std::move(*buffer);
  }
  const std::size_t stride = image.stride();
  const JpegRowSource rows = [&](std::uint32_t y) -> const std::uint8_t* {
    const std::uint8_t* in = image.pixels.data() + stride * y;
    if (direct) return in;
    pixels_to_rgb8(image.type, in, image.width, row.data());
    return row.data();
  };
  auto compressed = compress_jpeg(image.width, image.height, layout, {quality, JpegChroma::Full}, rows);
  if (!compressed) return std::unexpected(msg::fill(msg::kJpegCompressFailed, compressed.error()));

  if (auto w = write_file_atomic(path, compressed->bytes(), mode); !w) {
    return std::unexpected(write_failure(msg::kWriteJpegFailed, w.error(), path));
  }
  return {};
}

}  // namespace vantorel::encoders
