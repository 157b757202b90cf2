// PNG through libpng: the default image (the first frame of an APNG),
// palettes and transparency chunks expanded, 16-bit samples kept.
//
// libpng reports errors by longjmp. The functions that call into libpng
// under setjmp hold only trivially destructible locals, so the jump never
// skips a C++ destructor; everything with a destructor lives in the callers.
#include <png.h>

#include <csetjmp>
#include <cstdio>

#include "engine/formats/formats.hpp"
#include "messages.hpp"

namespace vantorel::formats {
namespace {

struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
  bool truncated = false;
  char error[160] = {};
};

void on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  if (state->error[0] == 0) std::snprintf(state->error, sizeof state->error, "%s", message);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, std::size_t length) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  if (state->size - state->pos < length) {
    state->truncated = true;
    png_error(png, "truncated");
  }
  std::memcpy(out, state->data + state->pos, length);
  state->pos += length;
}

// Reads the chunks up to the image data and sets the transformations.
// Returns false when libpng fails.
bool read_header(PngState& s) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_read_info(s.png, s.info);
  const int color = png_get_color_type(s.png, s.info);
  const int depth = png_get_bit_depth(s.png, s.info);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s.png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
  if (png_get_valid(s.png, s.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(s.png);
  if (depth == 16) png_set_swap(s.png);  // to the host's little-endian order
  png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);
  return true;
}

// Decodes every row (all passes of an interlaced image) into `out`.
bool read_rows(PngState& s, std::uint8_t* out, std::size_t stride, std::uint32_t height, int passes) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < height; ++y) png_read_row(s.png, out + y * stride, nullptr);
  }
  return true;
}

std::string failure(const PngState& s) {
  if (s.truncated) return msg::fill(msg::kTruncatedData, msg::kFormatPng);
  if (s.error[0]) return s.error;
  return std::string(msg::kDecodeOutOfMemory);
}

class PngReader {
 public:
  PngReader(Bytes data) {
    s_.data = data.data();
    s_.size = data.size();
    s_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s_, on_error, on_warning);
    if (s_.png) s_.info = png_create_info_struct(s_.png);
  }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  ~PngReader() { png_destroy_read_struct(&s_.png, s_.info ? &s_.info : nullptr, nullptr); }

  Decoded decode() {
    if (!s_.png || !s_.info) return std::unexpected(std::string(msg::kDecodeOutOfMemory));
    png_set_read_fn(s_.png, &s_, on_read);
    // The byte limit below is the real bound; lift libpng's default side
    // limit of one million pixels up to what the format allows.
    png_set_user_limits(s_.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    if (!read_header(s_)) return std::unexpected(failure(s_));

    const std::uint32_t width = png_get_image_width(s_.png, s_.info);
    const std::uint32_t height = png_get_image_height(s_.png, s_.info);
    const int channels = png_get_channels(s_.png, s_.info);
    const bool wide = png_get_bit_depth(s_.png, s_.info) == 16;
    PixelType type{};
    switch (channels) {
      case 1: type = wide ? PixelType::Gray16 : PixelType::Gray8; break;
      case 2: type = wide ? PixelType::GrayA16 : PixelType::GrayA8; break;
      case 3: type = wide ? PixelType::Rgb16 : PixelType::Rgb8; break;
      case 4: type = wide ? PixelType::Rgba16 : PixelType::Rgba8; break;
      default: return std::unexpected(msg::fill(msg::kInvalidHeader, msg::kFormatPng));
    }
    auto image = new_image(msg::kFormatPng, width, height, type);
    if (!image) return image;
    if (png_get_rowbytes(s_.png, s_.info) != image->stride()) {
      return std::unexpected(msg::fill(msg::kInvalidHeader, msg::kFormatPng));
    }
    const int passes = png_get_interlace_type(s_.png, s_.info) == PNG_INTERLACE_ADAM7 ? 7 : 1;
    if (!read_rows(s_, image->pixels.data(), image->stride(), height, passes)) return std::unexpected(failure(s_));
    return image;
  }

 private:
  PngState s_;
};

}  // namespace

Decoded decode_png_whole(Bytes data) {
  if (data.empty()) return std::unexpected(msg::fill(msg::kTruncatedData, msg::kFormatPng));
  PngReader reader(data);
  return reader.decode();
}

Decoded decode_png(Source& in) { return with_whole_input(in, decode_png_whole); }

}  // namespace vantorel::formats
