// GIF through giflib, reading the file as it decodes: the first frame,
// composed onto a transparent canvas of the logical screen's size at the
// frame's position, its transparent colour (from the graphic control
// extension before it) left transparent. A first frame that reaches beyond
// the logical screen grows the canvas, as browsers do, rather than being cut.
#include <gif_lib.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/formats/formats.hpp"
#include "messages.hpp"

namespace vantorel::formats {
namespace {

struct GifSource {
  Source* in = nullptr;
  bool short_read = false;
};

// giflib's input function: the next bytes of the file.
int on_read(GifFileType* gif, GifByteType* out, int length) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  const std::size_t want = length > 0 ? static_cast<std::size_t>(length) : 0;
  const std::size_t n = src->in->read(out, want);
  if (n < want) src->short_read = true;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

std::string failure(const GifSource& src, int error) {
  if (src.short_read) return msg::fill(msg::kTruncatedData, msg::kFormatGif);
  const char* text = GifErrorString(error);
  return text ? std::string(text) : msg::fill(msg::kInvalidData, msg::kFormatGif);
}

// Decodes the frame whose descriptor was just read onto the canvas.
std::expected<void, std::string> draw_frame(GifFileType* gif, const GifSource& src, Image& canvas, int transparent) {
  const GifImageDesc& desc = gif->Image;
  const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (!map || !map->Colors) return std::unexpected(msg::fill(msg::kInvalidData, msg::kFormatGif));
  const auto width = static_cast<std::size_t>(desc.Width);
  std::vector<GifPixelType> line(width);

  // Row order: straight, or the four passes of an interlaced frame.
  constexpr int kStart[] = {0, 4, 2, 1};
  constexpr int kStep[] = {8, 8, 4, 2};
  const int passes = desc.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int start = desc.Interlace ? kStart[pass] : 0;
    const int step = desc.Interlace ? kStep[pass] : 1;
    for (int row = start; row < desc.Height; row += step) {
      if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return std::unexpected(failure(src, gif->Error));
      std::uint8_t* out =
          canvas.pixels.data() + std::size_t(desc.Top + row) * canvas.stride() + std::size_t(desc.Left) * 4;
      for (std::size_t x = 0; x < width; ++x, out += 4) {
        const int index = line[x];
        if (index == transparent) continue;  // the canvas is already clear
        if (index < map->ColorCount) {
          const GifColorType& c = map->Colors[index];
          out[0] = c.Red;
          out[1] = c.Green;
          out[2] = c.Blue;
        } else {
          out[0] = out[1] = out[2] = 0;  // an index past the colour table shows black
        }
        out[3] = 255;
      }
    }
  }
  return {};
}

}  // namespace

Decoded decode_gif(Source& in) {
  GifSource src{&in};
  int error = 0;
  GifHandle gif(DGifOpen(&src, on_read, &error));
  if (!gif) return std::unexpected(failure(src, error));
  // The canvas is at least the logical screen: a screen over the memory
  // limit is refused from the header, before the frames are read.
  if (!within_limit(std::uint64_t(std::max(gif->SWidth, 0)), std::uint64_t(std::max(gif->SHeight, 0)), 4)) {
    return std::unexpected(too_large(std::uint64_t(gif->SWidth), std::uint64_t(gif->SHeight)));
  }

  int transparent = -1;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return std::unexpected(failure(src, gif->Error));
    if (record == TERMINATE_RECORD_TYPE) break;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return std::unexpected(failure(src, gif->Error));
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      while (block) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return std::unexpected(failure(src, gif->Error));
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return std::unexpected(failure(src, gif->Error));
    const GifImageDesc& desc = gif->Image;
    if (desc.Left < 0 || desc.Top < 0 || desc.Width < 0 || desc.Height < 0) {
      return std::unexpected(msg::fill(msg::kInvalidData, msg::kFormatGif));
    }
    const auto width = std::max<std::uint64_t>(std::uint64_t(gif->SWidth > 0 ? gif->SWidth : 0),
                                               std::uint64_t(desc.Left) + std::uint64_t(desc.Width));
    const auto height = std::max<std::uint64_t>(std::uint64_t(gif->SHeight > 0 ? gif->SHeight : 0),
                                                std::uint64_t(desc.Top) + std::uint64_t(desc.Height));
    auto canvas = new_image(msg::kFormatGif, width, height, PixelType::Rgba8);
    if (!canvas) return canvas;
    std::memset(canvas->pixels.data(), 0, canvas->pixels.size());
    auto drawn = draw_frame(gif.get(), src, *canvas, transparent);
    if (!drawn) return std::unexpected(drawn.error());
    return canvas;
  }
  return std::unexpected(msg::fill(msg::kNoImageInFile, msg::kFormatGif));
}

}  // namespace vantorel::formats
