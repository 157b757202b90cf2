// The text watermark: one line drawn with face 0 of the stored font.
//
// Glyph outlines are loaded unscaled and unhinted, scaled so that the face's
// descent-to-ascent height is `size` pixels, and rasterised with FreeType's
// anti-aliasing rasteriser straight into the canvas (spans clipped to it),
// each span's coverage blended into all four channels.
#include <cmath>
#include <cstring>
#include <limits>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "engine/utf8.hpp"
#include "engine/watermark_overlay.hpp"
#include "messages.hpp"

extern "C" {
extern const unsigned char vantorel_watermark_font[];
extern const std::uint64_t vantorel_watermark_font_size;
}

namespace vantorel {
namespace {

std::string freetype_error_text(FT_Error error) {
#undef FTERRORS_H_
#define FT_ERROR_START_LIST switch (error) {
#define FT_ERRORDEF(e, v, s) \
  case v: return s;
#define FT_ERROR_END_LIST }
#include FT_ERRORS_H
  return fmt::format("FreeType error {:#04x}", error);
}

// FreeType objects of one call, released in order.
struct FontFace {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  FontFace() = default;
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;
  ~FontFace() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

std::expected<void, std::string> open_face(FontFace& font) {
  const auto bytes = watermark_font();
  if (FT_Error e = FT_Init_FreeType(&font.library)) {
    return std::unexpected(msg::fill(msg::kLoadFontFailed, freetype_error_text(e)));
  }
  if (FT_Error e = FT_New_Memory_Face(font.library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &font.face)) {
    font.face = nullptr;
    return std::unexpected(msg::fill(msg::kLoadFontFailed, freetype_error_text(e)));
  }
  if (!FT_IS_SCALABLE(font.face) || font.face->ascender - font.face->descender <= 0) {
    return std::unexpected(msg::fill(msg::kLoadFontFailed, msg::kFontNotScalable));
  }
  return {};
}

// Where the spans of one glyph go: raster row r (y up, local to the glyph)
// is canvas row `top - 1 - r`, raster column c is canvas column `left + c`.
struct SpanTarget {
  std::uint8_t* canvas = nullptr;
  std::size_t stride = 0;
  long left = 0;
  long top = 0;
  float color[4] = {};
};

void blend_spans(int y, int count, const FT_Span* spans, void* user) {
  const auto& t = *static_cast<const SpanTarget*>(user);
  const long row = t.top - 1 - y;  // inside the canvas: the raster is clipped to it
  std::uint8_t* line = t.canvas + t.stride * static_cast<std::size_t>(row);
  for (int s = 0; s < count; ++s) {
    const FT_Span& span = spans[s];
    const float c = std::min(static_cast<float>(span.coverage) / 255.0f, 1.0f);
    const float keep = 1.0f - c;
    std::uint8_t* px = line + static_cast<std::size_t>(t.left + span.x) * 4;
    for (unsigned i = 0; i < span.len; ++i, px += 4) {
      for (int ch = 0; ch < 4; ++ch) {
        const float v = t.color[ch] * c + static_cast<float>(px[ch]) * keep;
        px[ch] = v >= 255.0f ? std::uint8_t{255} : v <= 0.0f ? std::uint8_t{0} : static_cast<std::uint8_t>(v);
      }
    }
  }
}

// Draws the glyph loaded in the face's slot (unscaled outline) with its
// origin at canvas point (pen_x, baseline), y down.
void draw_glyph(FT_Face face, double scale, double pen_x, double baseline, Image& canvas, SpanTarget& target) {
  FT_Outline& outline = face->glyph->outline;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || outline.n_points == 0) return;

  // Integer pixel of the origin, and the fraction the outline is shifted by,
  // so that the raster's coordinates stay small whatever the pen position.
  const double ix = std::floor(pen_x);
  const double iy = std::floor(baseline);
  const double fx = pen_x - ix;
  const double fy = baseline - iy;
  for (short i = 0; i < outline.n_points; ++i) {
    FT_Vector& p = outline.points[i];
    p.x = std::lround((static_cast<double>(p.x) * scale + fx) * 64.0);
    p.y = std::lround((static_cast<double>(p.y) * scale - fy) * 64.0);
  }

  FT_BBox box;
  FT_Outline_Get_CBox(&outline, &box);
  const long left = static_cast<long>(ix);
  const long top = static_cast<long>(iy);
  // Glyph raster bounds in whole pixels, clipped to the canvas.
  const long x0 = std::max<long>(box.xMin >> 6, -left);
  const long x1 = std::min<long>((box.xMax + 63) >> 6, static_cast<long>(canvas.width) - left);
  const long y0 = std::max<long>(box.yMin >> 6, top - static_cast<long>(canvas.height));
  const long y1 = std::min<long>((box.yMax + 63) >> 6, top);
  if (x0 >= x1 || y0 >= y1) return;

  target.left = left;
  target.top = top;
  FT_Raster_Params params{};
  params.source = &outline;
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
  params.gray_spans = blend_spans;
  params.user = &target;
  params.clip_box = {x0, y0, x1, y1};
  FT_Outline_Render(face->glyph->library, &outline, &params);
}

}  // namespace

std::span<const std::uint8_t> watermark_font() {
  return {vantorel_watermark_font, static_cast<std::size_t>(vantorel_watermark_font_size)};
}

std::expected<Image, std::string> create_text_watermark(std::string_view text, std::uint32_t size, Rgb color,
                                                        std::uint8_t opacity) {
  FontFace font;
  if (auto opened = open_face(font); !opened) return std::unexpected(opened.error());

  if (size > kMaxWatermarkTextSize) {
    return std::unexpected(msg::fill(msg::kWatermarkTextSizeTooLarge, size, kMaxWatermarkTextSize));
  }
  // Both sides are checked in 64 bits before anything is allocated; the
  // size limit above keeps the height far inside 32 bits.
  const std::uint64_t width = std::uint64_t{size / 2} * text.size() + 20;
  const std::uint64_t height = std::uint64_t{size} + 20;
  if (width > std::numeric_limits<std::uint32_t>::max() || width * height * 4 > kMaxWatermarkOverlayBytes) {
    return std::unexpected(msg::fill(msg::kWatermarkOverlayTooLarge, width, height, kMaxWatermarkOverlayBytes >> 20));
  }
  auto canvas = Image::create(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), PixelType::Rgba8);
  if (!canvas) return std::unexpected(msg::fill(msg::kWatermarkOutOfMemory, canvas.error()));
  std::memset(canvas->pixels.data(), 0, canvas->pixels.size());
  if (size == 0 || text.empty()) return canvas;

  FT_Face face = font.face;
  const double scale = static_cast<double>(size) / static_cast<double>(face->ascender - face->descender);
  const double baseline = 5.0 + static_cast<double>(face->ascender) * scale;
  // Past this pen position no glyph can reach back into the canvas.
  const double pen_limit = static_cast<double>(canvas->width) + static_cast<double>(std::abs(face->bbox.xMin)) * scale +
                           static_cast<double>(size);

  SpanTarget target;
  target.canvas = canvas->pixels.data();
  target.stride = canvas->stride();
  target.color[0] = color.r;
  target.color[1] = color.g;
  target.color[2] = color.b;
  target.color[3] = opacity;

  double pen_x = 10.0;
  FT_UInt previous = 0;
  const bool kerning = FT_HAS_KERNING(face);
  for (std::size_t pos = 0; pos < text.size() && pen_x < pen_limit;) {
    const char32_t cp = next_code_point(text, pos);
    const FT_UInt glyph = FT_Get_Char_Index(face, cp);
    if (kerning && previous != 0) {
      FT_Vector delta{};
      if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_UNSCALED, &delta) == 0) {
        pen_x += static_cast<double>(delta.x) * scale;
      }
    }
    previous = glyph;
    // A glyph the face cannot load is left out, with no advance.
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) continue;
    const double advance = static_cast<double>(face->glyph->metrics.horiAdvance) * scale;
    draw_glyph(face, scale, pen_x, baseline, *canvas, target);
    pen_x += advance;
  }
  return canvas;
}

}  // namespace vantorel
