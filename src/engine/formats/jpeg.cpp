// JPEG through libjpeg-turbo's TurboJPEG interface: straight to packed RGB
// (or grey), accurate integer IDCT, fancy upsampling, full size. A file that
// ends without its end marker goes through libjpeg's own interface with the
// same settings instead, which can tell whether all of the image was there.
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jerror.h>
#include <jpeglib.h>
#include <turbojpeg.h>

#include "engine/formats/formats.hpp"
#include "messages.hpp"

namespace vantorel::formats {
namespace {

// One decompressor per thread, kept for the thread's life: batch workers
// decode photo after photo without setting one up each time.
// A handle that failed is replaced: TurboJPEG does not always reset its
// state after an error, and the next image would inherit it.
struct Decompressor {
  tjhandle handle = tjInitDecompress();
  Decompressor() = default;
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  ~Decompressor() {
    if (handle) tjDestroy(handle);
  }
  // The handle's error text, then a fresh handle.
  std::string fail() {
    std::string text = tjGetErrorStr2(handle);
    tjDestroy(handle);
    handle = tjInitDecompress();
    return text;
  }
};

// Whether the data reaches an EOI marker when walked segment by segment
// (entropy-coded data skipped up to the next marker). TurboJPEG only warns
// when the data ends early and then makes up the rest of the image, so a
// file without its end is decoded by decode_without_end_marker below.
bool reaches_end_marker(Bytes data) {
  const std::uint8_t* p = data.data();
  const std::size_t n = data.size();
  std::size_t i = 2;  // after SOI
  while (i + 1 < n) {
    if (p[i] != 0xFF) {
      ++i;  // stray byte between segments: libjpeg skips these too
      continue;
    }
    const std::uint8_t marker = p[i + 1];
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    i += 2;
    if (marker == 0xD9) return true;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
    if (i + 1 >= n) return false;
    const std::size_t length = std::size_t{p[i]} << 8 | p[i + 1];
    if (length < 2) return false;
    i += length;
    if (marker != 0xDA) continue;
    // Entropy-coded data after SOS runs to the next marker other than a
    // stuffed zero or a restart marker.
    while (i + 1 < n) {
      const void* ff = std::memchr(p + i, 0xFF, n - 1 - i);
      if (!ff) return false;
      i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - p);
      const std::uint8_t next = p[i + 1];
      if (next != 0 && !(next >= 0xD0 && next <= 0xD7)) break;
      i += 2;
    }
  }
  return false;
}

// ---- Files without an end marker ----
//
// Many files lack only their end marker (interrupted copies, some cameras);
// their pixels are all there. Others are cut inside the image data, and
// libjpeg then fills the rest with made-up grey. The two are told apart by
// a decode through libjpeg's own interface whose data source records when
// the decoder asks for bytes past the end (it is then given an end marker,
// as libjpeg's memory source does): the image is whole when, from that
// moment on, the decoder reported no missing data, and every part of the
// image had its scan: every component in a sequential file, every bit of
// every coefficient in a progressive one.

struct CutFileDecode {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr errors;
  jpeg_source_mgr source;
  jpeg_progress_mgr progress;
  std::jmp_buf on_error;
  char error_text[JMSG_LENGTH_MAX];
  bool ran_out;                 // the decoder asked for bytes past the end
  unsigned scanned_components;  // bit i: component i was named by a scan
};

// The values the decode's longjmp carries back.
constexpr int kJumpFailed = 1;      // libjpeg's error, in error_text
constexpr int kJumpIncomplete = 2;  // data missing past the end of the file

constexpr JOCTET kEndMarker[2] = {0xFF, JPEG_EOI};

// TurboJPEG's limit on scans (TJFLAG_LIMITSCANS), kept here too.
constexpr int kMaxJpegScans = 500;

CutFileDecode& decode_of(j_common_ptr cinfo) { return *static_cast<CutFileDecode*>(cinfo->client_data); }

void cut_error_exit(j_common_ptr cinfo) {
  CutFileDecode& d = decode_of(cinfo);
  (*cinfo->err->format_message)(cinfo, d.error_text);
  std::longjmp(d.on_error, kJumpFailed);
}

// Warnings are never printed. One after the data ran out means the decoder
// missed data it needed (or met damage it cannot be sure of): the decode
// stops there instead of making up the rest.
void cut_emit_message(j_common_ptr cinfo, int level) {
  CutFileDecode& d = decode_of(cinfo);
  if (level < 0 && d.ran_out) std::longjmp(d.on_error, kJumpIncomplete);
}

void cut_output_message(j_common_ptr) {}

void cut_init_source(j_decompress_ptr) {}
void cut_term_source(j_decompress_ptr) {}

boolean cut_fill_input_buffer(j_decompress_ptr cinfo) {
  decode_of(reinterpret_cast<j_common_ptr>(cinfo)).ran_out = true;
  cinfo->src->next_input_byte = kEndMarker;
  cinfo->src->bytes_in_buffer = sizeof kEndMarker;
  return TRUE;
}

void cut_skip_input_data(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  while (static_cast<unsigned long>(count) > src->bytes_in_buffer) {
    count -= static_cast<long>(src->bytes_in_buffer);
    cut_fill_input_buffer(cinfo);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<std::size_t>(count);
}

void note_scan_components(CutFileDecode& d) {
  const jpeg_decompress_struct& c = d.cinfo;
  for (int i = 0; i < c.comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
    if (c.cur_comp_info[i]) d.scanned_components |= 1u << c.cur_comp_info[i]->component_index;
  }
}

// Called between the steps of decoding, once at least in every scan: notes
// the scan's components, and stops a file of more than 500 scans as
// TurboJPEG's scan limit does, so that a hostile file cannot take minutes.
void cut_progress(j_common_ptr cinfo) {
  CutFileDecode& d = decode_of(cinfo);
  note_scan_components(d);
  if (d.cinfo.input_scan_number > kMaxJpegScans) {
    std::snprintf(d.error_text, sizeof d.error_text, "%.*s", static_cast<int>(msg::kJpegTooManyScans.size()),
                  msg::kJpegTooManyScans.data());
    std::longjmp(d.on_error, kJumpFailed);
  }
}

bool whole_image_was_there(const CutFileDecode& d) {
  if (!d.ran_out) return true;  // every byte asked for was in the file
  const jpeg_decompress_struct& c = d.cinfo;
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

enum class CutOutcome { Whole, Incomplete, Failed };

// The libjpeg part. It holds no object with a destructor, since libjpeg
// ends an error with a longjmp back into it; the caller destroys the
// decompressor in every case.
CutOutcome run_cut_decode(CutFileDecode& d, Bytes data, std::uint8_t* out, std::size_t pitch, J_COLOR_SPACE space,
                          int width, int height) {
  jpeg_decompress_struct& cinfo = d.cinfo;
  cinfo.err = jpeg_std_error(&d.errors);
  d.errors.error_exit = cut_error_exit;
  d.errors.emit_message = cut_emit_message;
  d.errors.output_message = cut_output_message;
  cinfo.client_data = &d;
  if (const int jumped = setjmp(d.on_error)) {
    return jumped == kJumpIncomplete ? CutOutcome::Incomplete : CutOutcome::Failed;
  }

  jpeg_create_decompress(&cinfo);
  d.source.next_input_byte = data.data();
  d.source.bytes_in_buffer = data.size();
  d.source.init_source = cut_init_source;
  d.source.fill_input_buffer = cut_fill_input_buffer;
  d.source.skip_input_data = cut_skip_input_data;
  d.source.resync_to_restart = jpeg_resync_to_restart;
  d.source.term_source = cut_term_source;
  cinfo.src = &d.source;
  d.progress.progress_monitor = cut_progress;
  cinfo.progress = &d.progress;

  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return CutOutcome::Incomplete;
  // Arithmetic decoding reads zeros past the end of its data without a
  // word, so a cut there cannot be told from a whole file.
  if (cinfo.arith_code) return CutOutcome::Incomplete;
  note_scan_components(d);
  cinfo.out_color_space = space;  // accurate IDCT and fancy upsampling are the defaults, as in TurboJPEG
  jpeg_start_decompress(&cinfo);
  // A file of several scans has been read whole by now: one that lacks a
  // scan is refused before its pixels are made.
  if (jpeg_has_multiple_scans(&cinfo) && !whole_image_was_there(d)) return CutOutcome::Incomplete;
  if (cinfo.output_width != static_cast<JDIMENSION>(width) || cinfo.output_height != static_cast<JDIMENSION>(height) ||
      static_cast<std::size_t>(cinfo.output_components) * cinfo.output_width != pitch) {
    return CutOutcome::Incomplete;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out + std::size_t{cinfo.output_scanline} * pitch;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  return whole_image_was_there(d) ? CutOutcome::Whole : CutOutcome::Incomplete;
}

// Decodes a file that ends before its end marker into `out` (rows of
// `pitch` bytes in `space`), or fails: with the truncated-data text when
// part of the image is missing (also when libjpeg failed on what it read
// after the end, such as a table cut short), else with libjpeg's own text.
std::expected<void, std::string> decode_without_end_marker(Bytes data, std::uint8_t* out, std::size_t pitch,
                                                           J_COLOR_SPACE space, int width, int height) {
  CutFileDecode d{};
  const CutOutcome outcome = run_cut_decode(d, data, out, pitch, space, width, height);
  jpeg_destroy_decompress(&d.cinfo);
  switch (outcome) {
    case CutOutcome::Whole: return {};
    case CutOutcome::Incomplete: break;
    case CutOutcome::Failed:
      if (!d.ran_out) return std::unexpected(std::string(d.error_text));
      break;
  }
  return std::unexpected(msg::fill(msg::kTruncatedData, msg::kFormatJpeg));
}

// Adobe CMYK as libjpeg delivers it (inverted) to RGB.
void cmyk_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i, cmyk += 4, rgb += 3) {
    const unsigned k = cmyk[3];
    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<std::uint8_t>((cmyk[c] * k + 127) / 255);
  }
}

}  // namespace

Decoded decode_jpeg_whole(Bytes data) {
  thread_local Decompressor tj;
  if (!tj.handle) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));
  if (data.size() < 4) return std::unexpected(msg::fill(msg::kTruncatedData, msg::kFormatJpeg));
  if (data[0] != 0xFF || data[1] != 0xD8) return std::unexpected(msg::fill(msg::kInvalidHeader, msg::kFormatJpeg));
  // The TurboJPEG interface counts bytes in an unsigned long.
  const auto size = static_cast<unsigned long>(data.size());

  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.handle, data.data(), size, &width, &height, &subsampling, &colorspace) != 0) {
    return std::unexpected(tj.fail());
  }
  if (width <= 0 || height <= 0) return std::unexpected(msg::fill(msg::kImageEmpty, msg::kFormatJpeg));

  const bool gray = colorspace == TJCS_GRAY;
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  if (!within_limit(std::uint64_t(width), std::uint64_t(height), cmyk ? 4 : gray ? 1 : 3)) {
    return std::unexpected(too_large(std::uint64_t(width), std::uint64_t(height)));
  }
  auto image = new_image(msg::kFormatJpeg, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                         gray ? PixelType::Gray8 : PixelType::Rgb8);
  if (!image) return image;

  // CMYK has no direct RGB output in libjpeg: decode to CMYK first.
  PixelBuffer cmyk_pixels;
  if (cmyk) {
    auto buffer = PixelBuffer::allocate(std::size_t{image->width} * image->height * 4);
    if (!buffer) return std::unexpected(buffer.error());
    cmyk_pixels = std::move(*buffer);
  }
  std::uint8_t* out = cmyk ? cmyk_pixels.data() : image->pixels.data();
  const int format = gray ? TJPF_GRAY : cmyk ? TJPF_CMYK : TJPF_RGB;
  const int pitch = width * tjPixelSize[format];  // JPEG sides are 16-bit: no overflow

  if (!reaches_end_marker(data)) {
    const J_COLOR_SPACE space = gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_RGB;
    if (auto whole = decode_without_end_marker(data, out, static_cast<std::size_t>(pitch), space, width, height);
        !whole) {
      return std::unexpected(std::move(whole.error()));
    }
  } else if (tjDecompress2(tj.handle, data.data(), size, out, width, pitch, height, format, TJFLAG_LIMITSCANS) != 0) {
    // Accurate DCT and fancy upsampling are the defaults; the scan limit
    // keeps a hostile progressive file from taking minutes. A warning means
    // damaged but complete data (the end marker is there): the image
    // decodes, as in other viewers.
    if (tjGetErrorCode(tj.handle) != TJERR_WARNING) return std::unexpected(tj.fail());
  }
  if (cmyk) cmyk_to_rgb(cmyk_pixels.data(), image->pixels.data(), std::size_t{image->width} * image->height);
  return image;
}

Decoded decode_jpeg(Source& in) { return with_whole_input(in, decode_jpeg_whole); }

}  // namespace vantorel::formats
