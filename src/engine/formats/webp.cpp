// WebP through libwebp: a still image straight into the output (RGB, or
// RGBA when it has alpha); of an animation the first frame, placed at its
// offset on a transparent canvas (libwebpdemux finds the frame).
//
// The file is read in steps: first its headers, until libwebp can tell the
// image's size and form (the extended header's canvas already says how
// large it is, so one over the memory limit is refused from the first
// bytes); then, for a still image, the rest of the RIFF container, and for
// an animation everything up to the end of the first frame.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/formats/formats.hpp"
#include "messages.hpp"

namespace vantorel::formats {
namespace {

// Bytes read first, and the least read at a time while the headers are
// incomplete (then as many again as were read before).
constexpr std::size_t kFirstRead = 4096;

constexpr std::size_t kRiffHeaderSize = 12;  // "RIFF", size, "WEBP"
constexpr std::size_t kChunkHeaderSize = 8;  // tag, size
constexpr std::size_t kVp8xChunkSize = 10;
constexpr std::size_t kVp8FrameHeaderSize = 10;
constexpr std::size_t kVp8lFrameHeaderSize = 5;

std::string status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA: return msg::fill(msg::kTruncatedData, msg::kFormatWebp);
    case VP8_STATUS_OUT_OF_MEMORY: return std::string(msg::kDecodeOutOfMemory);
    case VP8_STATUS_UNSUPPORTED_FEATURE: return msg::fill(msg::kUnsupportedFeature, msg::kFormatWebp);
    default: return msg::fill(msg::kInvalidData, msg::kFormatWebp);
  }
}

std::uint32_t load_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

bool has_tag(const std::uint8_t* p, const char (&tag)[5]) { return std::memcmp(p, tag, 4) == 0; }

bool is_riff(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= kRiffHeaderSize && has_tag(bytes.data(), "RIFF") && has_tag(bytes.data() + 8, "WEBP");
}

// A RIFF container with the extended header (VP8X) as its first chunk.
bool is_extended(const std::vector<std::uint8_t>& bytes) {
  return is_riff(bytes) && bytes.size() >= kRiffHeaderSize + 4 && has_tag(bytes.data() + kRiffHeaderSize, "VP8X");
}

// Where the data libwebp reads ends: the end of the RIFF container, or of
// the file for a bare bitstream or a container cut short.
std::uint64_t payload_end(const std::vector<std::uint8_t>& bytes, std::uint64_t file_size) {
  if (!is_riff(bytes)) return file_size;
  return std::min<std::uint64_t>(file_size, std::uint64_t{kChunkHeaderSize} + load_le32(bytes.data() + 4));
}

// Reads up to `n` more bytes onto the end of `bytes`; false when none came.
bool read_more(Source& in, std::vector<std::uint8_t>& bytes, std::uint64_t n) {
  n = std::min(n, in.remaining());
  if (n == 0) return false;
  const std::size_t had = bytes.size();
  bytes.resize(had + static_cast<std::size_t>(n));
  const std::size_t got = in.read(bytes.data() + had, static_cast<std::size_t>(n));
  bytes.resize(had + got);
  return got > 0;
}

// For a file with the extended header: whether `bytes` reach past the
// chunks before the image into the image chunk's own header. Before that,
// WebPGetFeatures answers from the extended header alone; from there on it
// gives what the whole file gives.
bool extended_headers_complete(const std::vector<std::uint8_t>& bytes) {
  std::size_t pos = kRiffHeaderSize + kChunkHeaderSize + kVp8xChunkSize;
  while (bytes.size() >= pos && bytes.size() - pos >= kChunkHeaderSize) {
    const std::uint8_t* chunk = bytes.data() + pos;
    const std::size_t left = bytes.size() - pos - kChunkHeaderSize;
    if (has_tag(chunk, "VP8 ")) return left >= kVp8FrameHeaderSize;
    if (has_tag(chunk, "VP8L")) return left >= kVp8lFrameHeaderSize;
    const std::uint64_t size = load_le32(chunk + 4);
    const std::uint64_t stored = size + (size & 1);
    if (left < stored) return false;
    pos += kChunkHeaderSize + static_cast<std::size_t>(stored);
  }
  return false;
}

// Reads the first bytes of the file, more while the headers are incomplete,
// and gives libwebp's verdict on them: the features the whole file has, or
// its error. An extended header whose canvas is over the memory limit ends
// the reading at once (the caller refuses the size).
VP8StatusCode read_features(Source& in, std::vector<std::uint8_t>& bytes, WebPBitstreamFeatures& features) {
  read_more(in, bytes, kFirstRead);
  for (;;) {
    const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    bool incomplete = status == VP8_STATUS_NOT_ENOUGH_DATA;
    if (status == VP8_STATUS_OK && !features.has_animation && is_extended(bytes)) {
      if (!within_limit(std::uint64_t(features.width), std::uint64_t(features.height), 3)) return status;
      incomplete = !extended_headers_complete(bytes);
    }
    if (!incomplete || !read_more(in, bytes, std::max(bytes.size(), kFirstRead))) return status;
  }
}

// Decodes one bitstream into caller memory of `size` bytes rows `stride`
// apart.
VP8StatusCode decode_into(const std::uint8_t* data, std::size_t length, WEBP_CSP_MODE mode, std::uint8_t* out,
                          std::size_t stride, std::size_t size) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return VP8_STATUS_INVALID_PARAM;
  config.output.colorspace = mode;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out;
  config.output.u.RGBA.stride = static_cast<int>(stride);
  config.output.u.RGBA.size = size;
  const VP8StatusCode status = WebPDecode(data, length, &config);
  WebPFreeDecBuffer(&config.output);
  return status;
}

// Where the next frame's chunk (an ANMF, or a VP8/VP8L image) after `pos`
// ends, found from the chunk headers alone; `end` when there is none.
// `pos` moves past it.
std::uint64_t next_frame_end(Source& in, std::uint64_t& pos, std::uint64_t end) {
  std::uint8_t header[kChunkHeaderSize];
  while (pos < end && end - pos >= kChunkHeaderSize) {
    in.seek(pos);
    if (!in.read_exact(header, sizeof header)) break;
    const std::uint64_t size = load_le32(header + 4);
    pos += kChunkHeaderSize + size + (size & 1);
    if (has_tag(header, "ANMF") || has_tag(header, "VP8 ") || has_tag(header, "VP8L")) return std::min(pos, end);
  }
  pos = end;
  return end;
}

struct DemuxDeleter {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
using Demuxer = std::unique_ptr<WebPDemuxer, DemuxDeleter>;

// The first frame of an animation whose canvas `features` gives. The file is
// read up to the end of the first frame's chunk, and what follows it is
// never read, unless libwebpdemux finds no frame there (a damaged chunk,
// which it passes over): then on to further frames, reading at least as
// much again each time.
Decoded decode_first_frame(Source& in, std::vector<std::uint8_t>& bytes, const WebPBitstreamFeatures& features) {
  if (!within_limit(std::uint64_t(features.width), std::uint64_t(features.height), 4)) {
    return std::unexpected(too_large(std::uint64_t(features.width), std::uint64_t(features.height)));
  }
  std::uint64_t end = payload_end(bytes, in.size());
  std::uint64_t walked = kRiffHeaderSize;
  std::uint64_t upto = 0;
  Demuxer demux;
  WebPIterator frame;
  for (;;) {
    const std::uint64_t before = upto;
    upto = next_frame_end(in, walked, end);
    while (before > 0 && upto < end && upto < 2 * before) upto = next_frame_end(in, walked, end);
    if (upto > bytes.size()) {
      in.seek(bytes.size());
      read_more(in, bytes, upto - bytes.size());
      if (bytes.size() < upto) upto = end = bytes.size();  // the file could not be read to there
    }
    const WebPData data{bytes.data(), static_cast<std::size_t>(upto)};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    demux.reset(WebPDemuxPartial(&data, &state));
    if (!demux || state == WEBP_DEMUX_PARSE_ERROR) {
      return std::unexpected(msg::fill(msg::kInvalidData, msg::kFormatWebp));
    }
    if (WebPDemuxGetFrame(demux.get(), 1, &frame)) break;
    if (upto >= end) return std::unexpected(msg::fill(msg::kTruncatedData, msg::kFormatWebp));
  }
  const std::uint32_t width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
  const bool complete = frame.complete != 0;
  const auto x = static_cast<std::uint64_t>(frame.x_offset), y = static_cast<std::uint64_t>(frame.y_offset);
  const auto w = static_cast<std::uint64_t>(frame.width), h = static_cast<std::uint64_t>(frame.height);
  const std::uint8_t* bitstream = frame.fragment.bytes;
  const std::size_t length = frame.fragment.size;
  WebPDemuxReleaseIterator(&frame);
  if (!complete) return std::unexpected(msg::fill(msg::kTruncatedData, msg::kFormatWebp));
  if (x + w > width || y + h > height) return std::unexpected(msg::fill(msg::kInvalidData, msg::kFormatWebp));
  auto canvas = new_image(msg::kFormatWebp, width, height, PixelType::Rgba8);
  if (!canvas) return canvas;

  // The first frame over a transparent canvas: blending or not gives the
  // frame's own pixels, and everything outside it stays clear.
  std::memset(canvas->pixels.data(), 0, canvas->pixels.size());
  const std::size_t offset = y * canvas->stride() + x * 4;
  const VP8StatusCode status = decode_into(bitstream, length, MODE_RGBA, canvas->pixels.data() + offset,
                                           canvas->stride(), canvas->pixels.size() - offset);
  if (status != VP8_STATUS_OK) return std::unexpected(status_text(status));
  return canvas;
}

}  // namespace

Decoded decode_webp(Source& in) {
  std::vector<std::uint8_t> bytes;
  WebPBitstreamFeatures features;
  const VP8StatusCode probe = read_features(in, bytes, features);
  if (probe != VP8_STATUS_OK) return std::unexpected(status_text(probe));
  if (features.has_animation) return decode_first_frame(in, bytes, features);

  const bool alpha = features.has_alpha != 0;
  auto image = new_image(msg::kFormatWebp, static_cast<std::uint64_t>(features.width),
                         static_cast<std::uint64_t>(features.height), alpha ? PixelType::Rgba8 : PixelType::Rgb8);
  if (!image) return image;
  // The size passed the limit: the rest of the container, bounded by the
  // file's length.
  const std::uint64_t end = payload_end(bytes, in.size());
  if (end > bytes.size()) read_more(in, bytes, end - bytes.size());
  const VP8StatusCode status = decode_into(bytes.data(), bytes.size(), alpha ? MODE_RGBA : MODE_RGB,
                                           image->pixels.data(), image->stride(), image->pixels.size());
  if (status != VP8_STATUS_OK) return std::unexpected(status_text(status));
  return image;
}

}  // namespace vantorel::formats
