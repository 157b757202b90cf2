// WebP through libwebp: a still image straight into the output (RGB, or
// RGBA when it has alpha); of an animation the first frame, placed at its
// offset on a transparent canvas (libwebpdemux finds the frame).
#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>

#include "engine/formats/formats.hpp"
#include "messages.hpp"

namespace vantorel::formats {
namespace {

std::string status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA: return msg::fill(msg::kTruncatedData, msg::kFormatWebp);
    case VP8_STATUS_OUT_OF_MEMORY: return std::string(msg::kDecodeOutOfMemory);
    case VP8_STATUS_UNSUPPORTED_FEATURE: return msg::fill(msg::kUnsupportedFeature, msg::kFormatWebp);
    default: return msg::fill(msg::kInvalidData, msg::kFormatWebp);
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

struct DemuxDeleter {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

Decoded decode_first_frame(Bytes data) {
  const WebPData whole{data.data(), data.size()};
  WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
  std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemuxPartial(&whole, &state));
  if (!demux || state == WEBP_DEMUX_PARSE_ERROR) return std::unexpected(msg::fill(msg::kInvalidData, msg::kFormatWebp));
  if (state != WEBP_DEMUX_DONE) return std::unexpected(msg::fill(msg::kTruncatedData, msg::kFormatWebp));
  const std::uint32_t width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
  auto canvas = new_image(msg::kFormatWebp, width, height, PixelType::Rgba8);
  if (!canvas) return canvas;

  WebPIterator frame;
  if (!WebPDemuxGetFrame(demux.get(), 1, &frame))
    return std::unexpected(msg::fill(msg::kTruncatedData, msg::kFormatWebp));
  const bool complete = frame.complete != 0;
  const auto x = static_cast<std::uint64_t>(frame.x_offset), y = static_cast<std::uint64_t>(frame.y_offset);
  const auto w = static_cast<std::uint64_t>(frame.width), h = static_cast<std::uint64_t>(frame.height);
  const std::uint8_t* bitstream = frame.fragment.bytes;
  const std::size_t length = frame.fragment.size;
  WebPDemuxReleaseIterator(&frame);
  if (!complete) return std::unexpected(msg::fill(msg::kTruncatedData, msg::kFormatWebp));
  if (x + w > width || y + h > height) return std::unexpected(msg::fill(msg::kInvalidData, msg::kFormatWebp));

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

Decoded decode_webp_whole(Bytes data) {
  WebPBitstreamFeatures features;
  const VP8StatusCode probe = WebPGetFeatures(data.data(), data.size(), &features);
  if (probe != VP8_STATUS_OK) return std::unexpected(status_text(probe));
  if (features.has_animation) return decode_first_frame(data);

  const bool alpha = features.has_alpha != 0;
  auto image = new_image(msg::kFormatWebp, static_cast<std::uint64_t>(features.width),
                         static_cast<std::uint64_t>(features.height), alpha ? PixelType::Rgba8 : PixelType::Rgb8);
  if (!image) return image;
  const VP8StatusCode status = decode_into(data.data(), data.size(), alpha ? MODE_RGBA : MODE_RGB, image->pixels.data(),
                                           image->stride(), image->pixels.size());
  if (status != VP8_STATUS_OK) return std::unexpected(status_text(status));
  return image;
}

Decoded decode_webp(Source& in) { return with_whole_input(in, decode_webp_whole); }

}  // namespace vantorel::formats
