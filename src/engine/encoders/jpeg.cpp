#include "engine/encoders/jpeg.hpp"

// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <climits>
#include <csetjmp>
#include <cstring>
#include <functional>

#include "engine/convert.hpp"
#include "messages.hpp"

namespace vantorel::encoders {
namespace {

// How the rows hold their pixels: R, G, B, or R, G, B and a fourth byte that
// is ignored (an alpha channel dropped without blending).
enum class RowLayout { Rgb, Rgbx };

// Row y of the image (y = 0, 1, ... in order, each asked for once); the
// pointer stays valid until the next call. Must not throw.
using RowSource = std::function<const std::uint8_t*(std::uint32_t y)>;

std::expected<void, std::string> check_quality(int quality) {
  if (quality < 1 || quality > 100) return std::unexpected(msg::fill(msg::kJpegQualityRange, quality));
  return {};
}

}  // namespace

// Owns the libjpeg objects of one compression. libjpeg reports errors with
// longjmp, so the code between setjmp and the library calls holds nothing
// that needs a destructor; everything that must be released lives here.
class JpegCompressor {
 public:
  JpegCompressor() {
    std::memset(&cinfo_, 0, sizeof cinfo_);
    cinfo_.err = jpeg_std_error(&errors_.pub);
    errors_.pub.error_exit = on_error;
    errors_.pub.output_message = [](j_common_ptr) {};  // warnings are not printed
    dest_.pub.init_destination = init_destination;
    dest_.pub.empty_output_buffer = empty_output_buffer;
    dest_.pub.term_destination = term_destination;
  }
  ~JpegCompressor() {
    jpeg_destroy_compress(&cinfo_);  // safe before creation and after an error
    std::free(dest_.data);
  }
  JpegCompressor(const JpegCompressor&) = delete;
  JpegCompressor& operator=(const JpegCompressor&) = delete;

  std::expected<JpegBytes, std::string> run(std::uint32_t width, std::uint32_t height, RowLayout layout,
                                            const JpegOptions& options, const RowSource& rows) {
    if (!compress(width, height, layout, options, rows)) return std::unexpected(std::string(errors_.message));
    JpegBytes out;
    out.data_.reset(dest_.data);
    out.size_ = dest_.size;
    dest_.data = nullptr;
    return out;
  }

 private:
  struct Errors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
  };

  // The compressed bytes grow in one block by realloc, doubling (glibc
  // moves large blocks by remapping their pages rather than copying them).
  struct Destination {
    jpeg_destination_mgr pub;
    std::uint8_t* data = nullptr;
    std::size_t capacity = 0;
    std::size_t size = 0;
  };
  static constexpr std::size_t kFirstBlock = std::size_t{64} << 10;

  [[noreturn]] static void on_error(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<Errors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
  }

  static Destination& dest_of(j_compress_ptr cinfo) { return *reinterpret_cast<Destination*>(cinfo->dest); }

  static void init_destination(j_compress_ptr cinfo) {
    Destination& d = dest_of(cinfo);
    if (!d.data) {
      d.data = static_cast<std::uint8_t*>(std::malloc(kFirstBlock));
      if (!d.data) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
      d.capacity = kFirstBlock;
    }
    d.pub.next_output_byte = d.data;
    d.pub.free_in_buffer = d.capacity;
  }

  // Called when the whole block is full.
  static boolean empty_output_buffer(j_compress_ptr cinfo) {
    Destination& d = dest_of(cinfo);
    const std::size_t grown = d.capacity * 2;
    auto* p = grown > d.capacity ? static_cast<std::uint8_t*>(std::realloc(d.data, grown)) : nullptr;
    if (!p) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    d.data = p;
    d.pub.next_output_byte = p + d.capacity;
    d.pub.free_in_buffer = grown - d.capacity;
    d.capacity = grown;
    return TRUE;
  }

  static void term_destination(j_compress_ptr cinfo) {
    Destination& d = dest_of(cinfo);
    d.size = d.capacity - d.pub.free_in_buffer;
  }

  // False after a library error (its text in errors_.message).
  bool compress(std::uint32_t width, std::uint32_t height, RowLayout layout, const JpegOptions& options,
                const RowSource& rows) {
    if (setjmp(errors_.jump)) return false;
    jpeg_create_compress(&cinfo_);
    cinfo_.dest = &dest_.pub;
    // The order and values of tjCompress2 (libjpeg-turbo 2.1): size, input
    // layout, defaults, quality with its DCT choice, colour space, sampling.
    cinfo_.image_width = width;
    cinfo_.image_height = height;
    cinfo_.in_color_space = layout == RowLayout::Rgbx ? JCS_EXT_RGBX : JCS_EXT_RGB;
    cinfo_.input_components = layout == RowLayout::Rgbx ? 4 : 3;
    jpeg_set_defaults(&cinfo_);
    jpeg_set_quality(&cinfo_, options.quality, TRUE);
    cinfo_.dct_method = options.quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
    jpeg_set_colorspace(&cinfo_, JCS_YCbCr);
    const int luma = options.subsampling == JpegSubsampling::Chroma420 ? 2 : 1;
    cinfo_.comp_info[0].h_samp_factor = luma;
    cinfo_.comp_info[0].v_samp_factor = luma;
    for (int c = 1; c < 3; ++c) {
      cinfo_.comp_info[c].h_samp_factor = 1;
      cinfo_.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo_, TRUE);
    for (std::uint32_t y = 0; y < height; ++y) {
      JSAMPROW row = const_cast<JSAMPROW>(rows(y));
      jpeg_write_scanlines(&cinfo_, &row, 1);
    }
    jpeg_finish_compress(&cinfo_);
    return true;
  }

  jpeg_compress_struct cinfo_;
  Errors errors_;
  Destination dest_;
};

std::expected<JpegBytes, std::string> encode_jpeg(const Image& image, const JpegOptions& options) {
  if (auto ok = check_quality(options.quality); !ok) return std::unexpected(std::move(ok.error()));
  if (image.width > INT_MAX || image.height > INT_MAX || image.stride() > INT_MAX) {
    return std::unexpected(msg::fill(msg::kJpegTooLarge, image.width, image.height));
  }

  // RGBA rows are read as RGBX: the fourth byte is skipped, so alpha is
  // dropped, not blended. Other types are converted a row at a time, so no
  // whole RGB copy is made (a grey image would triple in size).
  const bool direct = image.type == PixelType::Rgb8 || image.type == PixelType::Rgba8;
  const RowLayout layout = image.type == PixelType::Rgba8 ? RowLayout::Rgbx : RowLayout::Rgb;
  PixelBuffer row;
  if (!direct) {
    auto buffer = PixelBuffer::allocate(std::size_t{image.width} * 3);
    if (!buffer) return std::unexpected(std::move(buffer.error()));
    row = std::move(*buffer);
  }
  const std::size_t stride = image.stride();
  const RowSource rows = [&](std::uint32_t y) -> const std::uint8_t* {
    const std::uint8_t* in = image.pixels.data() + stride * y;
    if (direct) return in;
    pixels_to_rgb8(image.type, in, image.width, row.data());
    return row.data();
  };
  JpegCompressor compressor;
  return compressor.run(image.width, image.height, layout, options, rows);
}

std::expected<JpegBytes, std::string> encode_jpeg(const RgbaRows& rows, const JpegOptions& options) {
  if (auto ok = check_quality(options.quality); !ok) return std::unexpected(std::move(ok.error()));
  // Read as RGBX: alpha is dropped without a separate RGB copy. Sides above
  // libjpeg's 65500 fail in the library, with its own text.
  JpegCompressor compressor;
  return compressor.run(rows.width, rows.height, RowLayout::Rgbx, options, rows.row);
}

}  // namespace vantorel::encoders
