// The image overlay: a second image file, scaled and faded.
#include <cmath>
#include <cstring>

#include "engine/decode.hpp"
#include "engine/resize.hpp"
#include "engine/watermark_overlay.hpp"
#include "messages.hpp"

namespace vantorel {
namespace {

// A float side as a pixel count: truncated toward zero, saturating.
std::uint64_t side_of(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 18446744073709551615.0f) return UINT64_MAX;
  return static_cast<std::uint64_t>(v);
}

}  // namespace

std::expected<Image, std::string> create_image_watermark(const std::string& path, std::uint8_t scale,
                                                         std::uint8_t opacity) {
  if (path.empty()) return std::unexpected(std::string(msg::kWatermarkPathEmpty));
  auto decoded = decode_image(std::filesystem::path(path));
  if (!decoded) return std::unexpected(msg::fill(msg::kOpenWatermarkFailed, decoded.error()));

  // The target size in 32-bit float, as the scale percent is applied.
  const float f = static_cast<float>(scale) / 100.0f;
  const std::uint64_t tw = side_of(static_cast<float>(decoded->width) * f);
  const std::uint64_t th = side_of(static_cast<float>(decoded->height) * f);
  if (tw > UINT32_MAX || th > UINT32_MAX || tw * th * 4 > kMaxWatermarkOverlayBytes) {
    return std::unexpected(msg::fill(msg::kWatermarkOverlayTooLarge, tw, th, kMaxWatermarkOverlayBytes >> 20));
  }

  auto overlay = Image::create(static_cast<std::uint32_t>(tw), static_cast<std::uint32_t>(th), PixelType::Rgba8);
  if (!overlay) return std::unexpected(msg::fill(msg::kWatermarkOutOfMemory, overlay.error()));
  if (!overlay->pixels.empty()) std::memset(overlay->pixels.data(), 0, overlay->pixels.size());

  // Always resampled, also at 100 %; a zero side leaves an empty overlay.
  // The resizer reads the decoded type itself, a row at a time, so the
  // overlay file is never held as a whole RGBA copy.
  const RgbaView view{decoded->pixels.data(), decoded->width, decoded->height, decoded->stride(), decoded->type};
  const RgbaTarget target{overlay->pixels.data(), overlay->width, overlay->height, overlay->stride()};
  if (auto resized = resize_rgba8(view, target, ResizeFilter::Lanczos3); !resized) {
    const auto& e = resized.error();
    return std::unexpected(msg::fill(
        e.kind == ResizeError::Kind::Source ? msg::kWatermarkSourceFailed : msg::kWatermarkResizeFailed, e.cause));
  }
  apply_overlay_opacity(*overlay, opacity);
  return overlay;
}

}  // namespace vantorel
