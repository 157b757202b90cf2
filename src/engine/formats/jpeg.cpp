// JPEG through libjpeg-turbo's own interface, reading the file as it
// decodes: straight to packed RGB (or grey), accurate integer IDCT, fancy
// upsampling, full size. These are the settings of TurboJPEG's decompressor
// (tjDecompress2), so the pixels are the ones it gives.
//
// ---- Files that end early ----
//
// Many files lack only their end marker (interrupted copies, some cameras);
// their pixels are all there. Others are cut inside the image data, and
// libjpeg then fills the rest with made-up grey. The two are told apart by
// the data source, which records when the decoder asks for bytes past the
// end of the file (it is then given an end marker, as libjpeg's memory
// source does): the image is whole when, from that moment on, the decoder
// reported no missing data, and every part of the image had its scan: every
// component in a sequential file, every bit of every coefficient in a
// progressive one. A decode that never asked for bytes past the end read
// what the whole file gives: a warning there means damaged but complete data
// (a stray byte, a bad restart marker), and the image decodes, as in other
// viewers.
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <memory>

#include "engine/formats/formats.hpp"
#include "messages.hpp"

namespace vantorel::formats {
namespace {

// Bytes handed to libjpeg at a time. Its Huffman decoder takes a slower path
// near the end of every piece (the last 512 bytes for each block of a unit),
// so the piece is large: a photo then decodes with no more work than from
// one buffer holding the whole file.
constexpr std::size_t kInputPiece = std::size_t{256} << 10;

// Rows asked of libjpeg at a time (it gives at most one row group a call).
constexpr int kRowsPerRead = 16;

// TurboJPEG's limit on scans (TJFLAG_LIMITSCANS), kept here too.
constexpr int kMaxJpegScans = 500;

struct JpegDecode {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr errors;
  jpeg_source_mgr source;
  jpeg_progress_mgr progress;
  std::jmp_buf on_error;
  char error_text[JMSG_LENGTH_MAX];
  Source* in;
  JOCTET* piece;                // kInputPiece bytes, owned by the caller
  bool header_read;             // jpeg_read_header returned
  bool ran_out;                 // the decoder asked for bytes past the end
  unsigned scanned_components;  // bit i: component i was named by a scan
};

// The values the decode's longjmp carries back.
constexpr int kJumpFailed = 1;      // libjpeg's error, in error_text
constexpr int kJumpIncomplete = 2;  // data missing past the end of the file
constexpr int kJumpTooLarge = 3;    // the frame header declares too large an image
constexpr int kJumpReadFailed = 4;  // reading the file failed (the Source keeps why)

constexpr JOCTET kEndMarker[2] = {0xFF, JPEG_EOI};

enum class Outcome { Whole, Incomplete, Failed, TooLarge, ReadFailed, NoImage };

JpegDecode& decode_of(j_common_ptr cinfo) { return *static_cast<JpegDecode*>(cinfo->client_data); }
JpegDecode& decode_of(j_decompress_ptr cinfo) { return decode_of(reinterpret_cast<j_common_ptr>(cinfo)); }

// Bytes of output a pixel takes at the least for an image of `components`:
// grey for one, RGB (or CMYK) for more.
std::uint64_t least_bytes_per_pixel(int components) { return components == 1 ? 1 : 3; }

void on_error_exit(j_common_ptr cinfo) {
  JpegDecode& d = decode_of(cinfo);
  (*cinfo->err->format_message)(cinfo, d.error_text);
  std::longjmp(d.on_error, kJumpFailed);
}

// Warnings are never printed. One after the data ran out means the decoder
// missed data it needed (or met damage it cannot be sure of): the decode
// stops there instead of making up the rest.
void on_emit_message(j_common_ptr cinfo, int level) {
  JpegDecode& d = decode_of(cinfo);
  if (level < 0 && d.ran_out) std::longjmp(d.on_error, kJumpIncomplete);
}

void on_output_message(j_common_ptr) {}

void on_init_source(j_decompress_ptr) {}
void on_term_source(j_decompress_ptr) {}

// The next piece of the file. While the header is read, a frame header
// already seen that declares an image over the memory limit stops the
// decode here, before more of the file is read (libjpeg reads on through
// any bytes between the frame header and the first scan).
boolean on_fill_input_buffer(j_decompress_ptr cinfo) {
  JpegDecode& d = decode_of(cinfo);
  if (!d.header_read && cinfo->image_width > 0 && cinfo->image_height > 0 &&
      !within_limit(cinfo->image_width, cinfo->image_height, least_bytes_per_pixel(cinfo->num_components))) {
    std::longjmp(d.on_error, kJumpTooLarge);
  }
  const std::size_t got = d.in->read(d.piece, kInputPiece);
  if (got > 0) {
    cinfo->src->next_input_byte = d.piece;
    cinfo->src->bytes_in_buffer = got;
    return TRUE;
  }
  if (d.in->failed()) std::longjmp(d.on_error, kJumpReadFailed);
  d.ran_out = true;
  cinfo->src->next_input_byte = kEndMarker;
  cinfo->src->bytes_in_buffer = sizeof kEndMarker;
  return TRUE;
}

// Skips a segment the decoder does not keep, without reading it.
void on_skip_input_data(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  const auto n = static_cast<unsigned long>(count);
  if (n <= src->bytes_in_buffer) {
    src->next_input_byte += n;
    src->bytes_in_buffer -= n;
    return;
  }
  const std::uint64_t beyond = n - src->bytes_in_buffer;
  src->bytes_in_buffer = 0;
  if (!decode_of(cinfo).in->skip(beyond)) on_fill_input_buffer(cinfo);  // at the end: the end marker
}

void note_scan_components(JpegDecode& d) {
  const jpeg_decompress_struct& c = d.cinfo;
  for (int i = 0; i < c.comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
    if (c.cur_comp_info[i]) d.scanned_components |= 1u << c.cur_comp_info[i]->component_index;
  }
}

// Called between the steps of decoding, once at least in every scan: notes
// the scan's components, and stops a file of more than 500 scans as
// TurboJPEG's scan limit does, so that a hostile file cannot take minutes.
void on_progress(j_common_ptr cinfo) {
  JpegDecode& d = decode_of(cinfo);
  note_scan_components(d);
  if (d.cinfo.input_scan_number > kMaxJpegScans) {
    std::snprintf(d.error_text, sizeof d.error_text, "%.*s", static_cast<int>(msg::kJpegTooManyScans.size()),
                  msg::kJpegTooManyScans.data());
    std::longjmp(d.on_error, kJumpFailed);
  }
}

bool whole_image_was_there(const JpegDecode& d) {
  if (!d.ran_out) return true;  // every byte asked for was in the file
  const jpeg_decompress_struct& c = d.cinfo;
  // Arithmetic decoding reads zeros past the end of its data without a
  // word, so a cut there cannot be told from a whole file.
  if (c.arith_code) return false;
  if (c.progressive_mode) {
    if (!c.coef_bits) return false;
    for (int ci = 0; ci < c.num_components; ++ci) {
      for (int k = 0; k < DCTSIZE2; ++k) {
        if (c.coef_bits[ci][k] != 0) return false;  // -1: never sent; above 0: low bits missing
      }
    }
    return true;
  }
  for (int ci = 0; ci < c.num_components; ++ci) {
    if (!(d.scanned_components >> ci & 1u)) return false;
  }
  return true;
}

Outcome outcome_of_jump(int jumped) {
  switch (jumped) {
    case kJumpIncomplete: return Outcome::Incomplete;
    case kJumpTooLarge: return Outcome::TooLarge;
    case kJumpReadFailed: return Outcome::ReadFailed;
    default: return Outcome::Failed;
  }
}

// The libjpeg parts below hold no object with a destructor, since libjpeg
// ends an error with a longjmp back into them; the caller destroys the
// decompressor in every case.

// Sets the decompressor up to read `in` (its first `first` bytes already in
// the piece) and reads the header up to the first scan.
Outcome read_header(JpegDecode& d, std::size_t first) {
  jpeg_decompress_struct& cinfo = d.cinfo;
  cinfo.err = jpeg_std_error(&d.errors);
  d.errors.error_exit = on_error_exit;
  d.errors.emit_message = on_emit_message;
  d.errors.output_message = on_output_message;
  cinfo.client_data = &d;
  if (const int jumped = setjmp(d.on_error)) return outcome_of_jump(jumped);

  jpeg_create_decompress(&cinfo);
  d.source.next_input_byte = d.piece;
  d.source.bytes_in_buffer = first;
  d.source.init_source = on_init_source;
  d.source.fill_input_buffer = on_fill_input_buffer;
  d.source.skip_input_data = on_skip_input_data;
  d.source.resync_to_restart = jpeg_resync_to_restart;
  d.source.term_source = on_term_source;
  cinfo.src = &d.source;
  d.progress.progress_monitor = on_progress;
  cinfo.progress = &d.progress;

  // A datastream of tables alone (an end marker before any frame) holds no
  // image, as TurboJPEG's header reader reports it.
  if (jpeg_read_header(&cinfo, FALSE) != JPEG_HEADER_OK) return d.ran_out ? Outcome::Incomplete : Outcome::NoImage;
  d.header_read = true;
  note_scan_components(d);
  return Outcome::Whole;
}

// Decodes the pixels into `image` (RGB or grey), through `cmyk_rows`
// (kRowsPerRead rows of CMYK) for a CMYK image.
Outcome read_pixels(JpegDecode& d, J_COLOR_SPACE space, Image& image, std::uint8_t* cmyk_rows) {
  jpeg_decompress_struct& cinfo = d.cinfo;
  if (const int jumped = setjmp(d.on_error)) return outcome_of_jump(jumped);

  cinfo.out_color_space = space;  // accurate IDCT and fancy upsampling are the defaults, as in TurboJPEG
  jpeg_start_decompress(&cinfo);
  // A file of several scans has been read whole by now: one that lacks a
  // scan is refused before its pixels are made.
  if (jpeg_has_multiple_scans(&cinfo) && !whole_image_was_there(d)) return Outcome::Incomplete;
  const std::size_t width = image.width;
  const std::size_t stride = image.stride();
  const auto components = static_cast<std::size_t>(cinfo.output_components);
  if (cinfo.output_width != image.width || cinfo.output_height != image.height ||
      components * width != (cmyk_rows ? width * 4 : stride)) {
    return Outcome::Incomplete;
  }
  std::uint8_t* out = image.pixels.data();
  while (cinfo.output_scanline < cinfo.output_height) {
    const JDIMENSION first = cinfo.output_scanline;
    const auto want = static_cast<JDIMENSION>(std::min<JDIMENSION>(kRowsPerRead, cinfo.output_height - first));
    JSAMPROW rows[kRowsPerRead];
    for (JDIMENSION i = 0; i < want; ++i) {
      rows[i] = cmyk_rows ? cmyk_rows + std::size_t{i} * width * 4 : out + std::size_t{first + i} * stride;
    }
    const JDIMENSION got = jpeg_read_scanlines(&cinfo, rows, want);
    if (got == 0) return Outcome::Incomplete;
    if (!cmyk_rows) continue;
    // Adobe CMYK as libjpeg delivers it (inverted) to RGB.
    const std::uint8_t* cmyk = cmyk_rows;
    for (JDIMENSION row = 0; row < got; ++row) {
      std::uint8_t* rgb = out + std::size_t{first + row} * stride;
      for (std::size_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        const unsigned k = cmyk[3];
        for (int c = 0; c < 3; ++c) rgb[c] = static_cast<std::uint8_t>((cmyk[c] * k + 127) / 255);
      }
    }
  }
  return whole_image_was_there(d) ? Outcome::Whole : Outcome::Incomplete;
}

// The decompressor and its input piece, released in every case.
struct JpegDecodeState {
  JpegDecode d{};
  std::unique_ptr<JOCTET[]> piece = std::make_unique_for_overwrite<JOCTET[]>(kInputPiece);
  JpegDecodeState() = default;
  JpegDecodeState(const JpegDecodeState&) = delete;
  JpegDecodeState& operator=(const JpegDecodeState&) = delete;
  // Never calls jpeg_finish_decompress: what follows the image (another
  // image, trailing junk) is not read.
  ~JpegDecodeState() { jpeg_destroy_decompress(&d.cinfo); }
};

std::string failure_text(const JpegDecode& d, Outcome outcome) {
  switch (outcome) {
    case Outcome::Failed:
      if (!d.ran_out) return std::string(d.error_text);
      break;
    case Outcome::TooLarge: return too_large(d.cinfo.image_width, d.cinfo.image_height);
    case Outcome::NoImage: return msg::fill(msg::kImageEmpty, msg::kFormatJpeg);
    case Outcome::Whole:
    case Outcome::Incomplete:
    case Outcome::ReadFailed: break;  // decode_image reports the reading failure itself
  }
  return msg::fill(msg::kTruncatedData, msg::kFormatJpeg);
}

}  // namespace

Decoded decode_jpeg(Source& in) {
  if (in.size() < 4) return std::unexpected(msg::fill(msg::kTruncatedData, msg::kFormatJpeg));
  JpegDecodeState state;
  JpegDecode& d = state.d;
  d.in = &in;
  d.piece = state.piece.get();
  const std::size_t first = in.read(d.piece, kInputPiece);
  if (first < 2) return std::unexpected(msg::fill(msg::kTruncatedData, msg::kFormatJpeg));
  if (d.piece[0] != 0xFF || d.piece[1] != 0xD8) {
    return std::unexpected(msg::fill(msg::kInvalidHeader, msg::kFormatJpeg));
  }

  if (const Outcome header = read_header(d, first); header != Outcome::Whole) {
    return std::unexpected(failure_text(d, header));
  }
  const jpeg_decompress_struct& cinfo = d.cinfo;
  const std::uint64_t width = cinfo.image_width, height = cinfo.image_height;
  const bool gray = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  // CMYK is decoded a few rows at a time and turned into RGB; the limit
  // still counts its four bytes a pixel, as it always has.
  if (!within_limit(width, height, cmyk ? 4 : gray ? 1 : 3)) return std::unexpected(too_large(width, height));
  auto image = new_image(msg::kFormatJpeg, width, height, gray ? PixelType::Gray8 : PixelType::Rgb8);
  if (!image) return image;

  std::unique_ptr<std::uint8_t[]> cmyk_rows;
  if (cmyk) cmyk_rows = std::make_unique_for_overwrite<std::uint8_t[]>(kRowsPerRead * width * 4);  // sides < 2^16
  const J_COLOR_SPACE space = gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_RGB;
  if (const Outcome pixels = read_pixels(d, space, *image, cmyk_rows.get()); pixels != Outcome::Whole) {
    return std::unexpected(failure_text(d, pixels));
  }
  return image;
}

}  // namespace vantorel::formats
