// The JPEG decoder reads its input in pieces through one libjpeg decode,
// and gives exactly the pixels of TurboJPEG's decompressor over the whole
// file in memory: for 4:4:4, 4:2:2 and 4:2:0 sampling, grey, RGB, CMYK and
// YCCK storage, progressive files, restart markers, and damage libjpeg
// decodes past.
#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/decode.hpp"
#include "engine/formats/reading.hpp"

namespace vantorel {
namespace {

using namespace reading;

struct JpegForm {
  std::string_view name;
  J_COLOR_SPACE jpeg_space;    // as stored: YCbCr, grey, RGB, CMYK or YCCK
  int h_sampling, v_sampling;  // of the first component
  bool progressive;
  int restart_rows;
};

// A JPEG of `image` (RGB8) through libjpeg's compressor in `form`; CMYK
// forms store the RGB samples as inverted C, M, Y with no black ink.
Bytes compress(const Image& image, const JpegForm& form) {
  jpeg_compress_struct c{};
  jpeg_error_mgr errors{};
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  const bool cmyk = form.jpeg_space == JCS_CMYK || form.jpeg_space == JCS_YCCK;
  const bool gray = form.jpeg_space == JCS_GRAYSCALE;
  c.image_width = image.width;
  c.image_height = image.height;
  c.input_components = cmyk ? 4 : gray ? 1 : 3;
  c.in_color_space = cmyk ? JCS_CMYK : gray ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, form.jpeg_space);
  jpeg_set_quality(&c, 95, TRUE);
  c.comp_info[0].h_samp_factor = form.h_sampling;
  c.comp_info[0].v_samp_factor = form.v_sampling;
  if (cmyk) {
    c.comp_info[3].h_samp_factor = form.h_sampling;
    c.comp_info[3].v_samp_factor = form.v_sampling;
  }
  c.restart_in_rows = form.restart_rows;
  if (form.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<std::uint8_t> row(std::size_t{image.width} * 4);
  while (c.next_scanline < c.image_height) {
    const std::uint8_t* rgb = image.pixels.data() + std::size_t{c.next_scanline} * image.stride();
    for (std::size_t x = 0; x < image.width; ++x) {
      if (cmyk) {
        std::copy_n(rgb + x * 3, 3, row.data() + x * 4);
        row[x * 4 + 3] = 255;
      } else if (gray) {
        row[x] = rgb[x * 3 + 1];
      } else {
        std::copy_n(rgb + x * 3, 3, row.data() + x * 3);
      }
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  jpeg_destroy_compress(&c);
  return out;
}

// What TurboJPEG's decompressor gives for the whole file in memory, with the
// settings the decoder has always used (a fresh handle, packed RGB or grey,
// CMYK turned into RGB as the engine does); a warning still decodes.
std::expected<Image, std::string> turbojpeg_decode(const Bytes& jpeg) {
  tjhandle tj = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  std::expected<Image, std::string> result = std::unexpected(std::string("header"));
  if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace) == 0) {
    const bool gray = colorspace == TJCS_GRAY;
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    const int format = gray ? TJPF_GRAY : cmyk ? TJPF_CMYK : TJPF_RGB;
    std::vector<std::uint8_t> out(std::size_t(width) * height * tjPixelSize[format]);
    if (tjDecompress2(tj, jpeg.data(), jpeg.size(), out.data(), width, 0, height, format, TJFLAG_LIMITSCANS) == 0 ||
        tjGetErrorCode(tj) == TJERR_WARNING) {
      result = Image::create(width, height, gray ? PixelType::Gray8 : PixelType::Rgb8);
      std::uint8_t* pixels = result->pixels.data();
      if (cmyk) {
        for (std::size_t i = 0; i < out.size(); i += 4, pixels += 3) {
          for (int c = 0; c < 3; ++c) pixels[c] = static_cast<std::uint8_t>((out[i + c] * out[i + 3] + 127) / 255);
        }
      } else {
        std::memcpy(pixels, out.data(), out.size());
      }
    } else {
      result = std::unexpected(std::string(tjGetErrorStr2(tj)));
    }
  }
  tjDestroy(tj);
  return result;
}

// Damage that libjpeg warns about and decodes past, the end marker in place.
Bytes stray_bytes_before_the_end(Bytes jpeg) {
  jpeg.insert(jpeg.end() - 2, {0x12, 0x34, 0x56});
  return jpeg;
}
Bytes scan_byte_changed(Bytes jpeg) {
  for (std::size_t i = jpeg.size() * 2 / 3; i + 2 < jpeg.size(); ++i) {
    if (jpeg[i - 1] != 0xFF && jpeg[i] != 0xFF && jpeg[i + 1] != 0xFF) {
      jpeg[i] ^= 0x5A;
      break;
    }
  }
  return jpeg;
}
Bytes restart_marker_renumbered(Bytes jpeg) {
  const std::size_t at = find(jpeg, "\xFF\xD3");
  jpeg[at + 1] = 0xD6;
  return jpeg;
}

TEST(JpegDecoder, GivesThePixelsOfTurboJpegOverTheWholeFile) {
  const JpegForm forms[] = {
      {"RGB 4:4:4", JCS_YCbCr, 1, 1, false, 0},           {"RGB 4:2:0", JCS_YCbCr, 2, 2, false, 0},
      {"RGB 4:2:2", JCS_YCbCr, 2, 1, false, 0},           {"grey", JCS_GRAYSCALE, 1, 1, false, 0},
      {"stored as RGB", JCS_RGB, 1, 1, false, 0},         {"CMYK", JCS_CMYK, 1, 1, false, 0},
      {"YCCK 4:2:0", JCS_YCCK, 2, 2, false, 0},           {"progressive 4:2:0", JCS_YCbCr, 2, 2, true, 0},
      {"progressive grey", JCS_GRAYSCALE, 1, 1, true, 0}, {"restart markers 4:2:0", JCS_YCbCr, 2, 2, false, 1},
  };
  const Image image = noise(613, 411, 256);
  for (const JpegForm& form : forms) {
    const Bytes jpeg = compress(image, form);
    std::vector<std::pair<std::string, Bytes>> files = {
        {"whole", jpeg},
        {"stray bytes before the end", stray_bytes_before_the_end(jpeg)},
        {"a scan byte changed", scan_byte_changed(jpeg)}};
    if (form.restart_rows > 0) files.emplace_back("a restart marker renumbered", restart_marker_renumbered(jpeg));
    for (const auto& [damage, bytes] : files) {
      SCOPED_TRACE(fmt::format("{}, {}, {} bytes", form.name, damage, bytes.size()));
      const auto expected = turbojpeg_decode(bytes);
      ASSERT_TRUE(expected) << expected.error();
      auto decoded = decode_image_bytes("jpg", bytes);
      ASSERT_TRUE(decoded) << decoded.error();
      ASSERT_EQ(decoded->type, expected->type);
      ASSERT_EQ(decoded->width, expected->width);
      ASSERT_EQ(decoded->height, expected->height);
      EXPECT_EQ(std::memcmp(decoded->pixels.data(), expected->pixels.data(), expected->byte_size()), 0);
    }
  }
}

}  // namespace
}  // namespace vantorel
