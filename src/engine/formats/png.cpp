// PNG through libpng, reading the file as it decodes: the default image
// (the first frame of an APNG), palettes and transparency chunks expanded,
// 16-bit samples kept.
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
  Source* in = nullptr;
  bool size_checked = false;  // the header's size passed the limit
  bool too_large = false;     // ... or did not
  bool truncated = false;
  char error[160] = {};
};

void on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  if (state->error[0] == 0) std::snprintf(state->error, sizeof state->error, "%s", message);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Bytes of output a pixel of the header's colour type and depth takes at
// the least (a transparency chunk may still add an alpha channel).
std::uint64_t least_bytes_per_pixel(int color, int depth) {
  const std::uint64_t sample = depth == 16 ? 2 : 1;
  switch (color) {
    case PNG_COLOR_TYPE_GRAY: return sample;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2 * sample;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4 * sample;
    default: return 3 * sample;  // RGB, and palettes expanded to RGB
  }
}

// The image header is the first chunk; libpng has checked it by the time it
// reads past it. A size over the memory limit stops the decode there,
// before the chunks up to the image data are read.
void check_size(png_structp png, PngState& state) {
  const std::uint32_t width = png_get_image_width(png, state.info);
  const std::uint32_t height = png_get_image_height(png, state.info);
  if (width == 0 || height == 0) return;
  state.size_checked = true;
  const int color = png_get_color_type(png, state.info);
  const int depth = png_get_bit_depth(png, state.info);
  if (!within_limit(width, height, least_bytes_per_pixel(color, depth))) {
    state.too_large = true;
    png_error(png, "too large");
  }
}

void on_read(png_structp png, png_bytep out, std::size_t length) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  if (!state->size_checked) check_size(png, *state);
  if (!state->in->read_exact(out, length)) {
    state->truncated = true;
    png_error(png, "truncated");
  }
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
  if (s.too_large) return too_large(png_get_image_width(s.png, s.info), png_get_image_height(s.png, s.info));
  if (s.truncated) return msg::fill(msg::kTruncatedData, msg::kFormatPng);
  if (s.error[0]) return s.error;
  return std::string(msg::kDecodeOutOfMemory);
}

class PngReader {
 public:
  explicit PngReader(Source& in) {
    s_.in = &in;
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
    // Only the image header, palette, transparency and image data shape the
    // pixels; every other chunk is passed over unread, a small piece at a
    // time. Read, libpng would first reserve (and zero) a buffer of the length
    // the chunk declares, however few bytes the file still holds: a text chunk
    // of a 70-byte file saying 1 GiB cost 1 GiB. Its own chunk size limit only
    // warns.
    png_set_keep_unknown_chunks(s_.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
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

Decoded decode_png(Source& in) {
  PngReader reader(in);
  return reader.decode();
}

}  // namespace vantorel::formats
