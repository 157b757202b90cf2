// OpenEXR through the library's RGBA interface (any compression, luminance
// and chroma files included), read from memory a band of rows at a time into
// 32-bit float RGB, or RGBA when the file has an alpha channel.
//
// The data window is checked against the memory limit from the header bytes
// before the library sees the file: the library sizes its own tables from it.
#include <Iex.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/formats/formats.hpp"
#include "messages.hpp"

namespace vantorel::formats {
namespace {

class MemoryStream final : public Imf::IStream {
 public:
  explicit MemoryStream(Bytes data) : Imf::IStream("memory"), data_(data) {}

  bool isMemoryMapped() const override { return true; }

  char* readMemoryMapped(int n) override {
    check(n);
    // The library only reads through the pointer it gets back.
    char* p = const_cast<char*>(reinterpret_cast<const char*>(data_.data() + pos_));
    pos_ += static_cast<std::uint64_t>(n);
    return p;
  }

  bool read(char c[], int n) override {
    check(n);
    std::memcpy(c, data_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::uint64_t>(n);
    return pos_ < data_.size();
  }

  std::uint64_t tellg() override { return pos_; }
  void seekg(std::uint64_t pos) override { pos_ = pos; }

 private:
  void check(int n) const {
    if (n < 0 || pos_ > data_.size() || data_.size() - pos_ < static_cast<std::uint64_t>(n)) {
      throw Iex::InputExc(msg::fill(msg::kTruncatedData, msg::kFormatExr));
    }
  }

  Bytes data_;
  std::uint64_t pos_ = 0;
};

struct Window {
  std::int64_t width = 0, height = 0;
};

// Walks the header(s): attributes of a name and a type name (each
// NUL-terminated), a 32-bit size and the value, up to an empty name; a
// multi-part file has several headers and ends them with an empty one.
// Returns the first data window. Every attribute must fit in the file: the
// library reserves an attribute's declared size before it reads it.
std::expected<Window, std::string> read_data_window(Bytes data) {
  constexpr std::uint32_t kMultiPart = 0x1000;
  ByteReader r(data);
  if (r.u32le() != 20000630u) return std::unexpected(msg::fill(msg::kInvalidHeader, msg::kFormatExr));
  const std::uint32_t version = r.u32le();
  auto text = [&r]() -> std::string_view {
    const auto* start = reinterpret_cast<const char*>(r.here());
    const std::size_t limit = std::min<std::size_t>(r.remaining(), 256);
    const auto* end = limit ? static_cast<const char*>(std::memchr(start, 0, limit)) : nullptr;
    if (!end) {
      r.skip(r.remaining() + 1);  // fails the reader
      return {};
    }
    r.skip(static_cast<std::size_t>(end - start) + 1);
    return {start, static_cast<std::size_t>(end - start)};
  };
  const auto truncated = [] { return std::unexpected(msg::fill(msg::kTruncatedData, msg::kFormatExr)); };
  std::optional<Window> window;
  for (int part = 0;; ++part) {
    bool empty = true;
    for (;;) {
      const std::string_view name = text();
      if (!r.ok()) return truncated();
      if (name.empty()) break;
      empty = false;
      const std::string_view type = text();
      const std::uint32_t size = r.u32le();
      if (!r.ok() || size > r.remaining()) return truncated();
      if (!window && name == "dataWindow" && type == "box2i" && size == 16) {
        ByteReader box(data, r.pos());
        const std::int64_t x0 = box.i32le(), y0 = box.i32le(), x1 = box.i32le(), y1 = box.i32le();
        window = Window{x1 - x0 + 1, y1 - y0 + 1};
      }
      r.skip(size);
    }
    if (!(version & kMultiPart) || (empty && part > 0)) break;
  }
  if (!window) return std::unexpected(msg::fill(msg::kInvalidHeader, msg::kFormatExr));
  return *window;
}

constexpr int kBandRows = 16;

Decoded read_pixels(Bytes data) {
  MemoryStream stream(data);
  Imf::RgbaInputFile file(stream, 0);
  const Imath::Box2i window = file.dataWindow();
  const std::int64_t width = std::int64_t{window.max.x} - window.min.x + 1;
  const std::int64_t height = std::int64_t{window.max.y} - window.min.y + 1;
  if (width <= 0 || height <= 0) return std::unexpected(msg::fill(msg::kImageEmpty, msg::kFormatExr));
  const bool alpha = (file.channels() & Imf::WRITE_A) != 0;
  auto image = new_image(msg::kFormatExr, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                         alpha ? PixelType::RgbaF32 : PixelType::RgbF32);
  if (!image) return image;

  const auto w = static_cast<std::size_t>(width);
  std::vector<Imf::Rgba> band(w * kBandRows);
  const unsigned channels = alpha ? 4 : 3;
  auto* out = reinterpret_cast<float*>(image->pixels.data());
  for (std::int64_t row = 0; row < height; row += kBandRows) {
    const auto rows = static_cast<int>(std::min<std::int64_t>(kBandRows, height - row));
    const int y = static_cast<int>(window.min.y + row);
    // The frame buffer is addressed by absolute pixel coordinates; shift its
    // base so that (min.x, y) lands on the band's first element.
    Imf::Rgba* base = band.data() - static_cast<std::ptrdiff_t>(window.min.x) -
                      static_cast<std::ptrdiff_t>(y) * static_cast<std::ptrdiff_t>(w);
    file.setFrameBuffer(base, 1, w);
    file.readPixels(y, y + rows - 1);
    const std::size_t count = w * static_cast<std::size_t>(rows);
    for (std::size_t i = 0; i < count; ++i) {
      const Imf::Rgba& p = band[i];
      out[0] = p.r;
      out[1] = p.g;
      out[2] = p.b;
      if (alpha) out[3] = p.a;
      out += channels;
    }
  }
  return image;
}

}  // namespace

Decoded decode_exr_whole(Bytes data) {
  static std::once_flag limits;
  // Make the library's own header check refuse what the limit would refuse
  // anyway, and bound the tile buffers it allocates.
  std::call_once(limits, [] {
    constexpr int kMaxSide = static_cast<int>(kMaxImageBytes / (3 * sizeof(float)));
    Imf::Header::setMaxImageSize(kMaxSide, kMaxSide);
    Imf::Header::setMaxTileSize(4096, 4096);
  });

  auto window = read_data_window(data);
  if (!window) return std::unexpected(window.error());
  if (window->width <= 0 || window->height <= 0) return std::unexpected(msg::fill(msg::kImageEmpty, msg::kFormatExr));
  if (!within_limit(static_cast<std::uint64_t>(window->width), static_cast<std::uint64_t>(window->height),
                    3 * sizeof(float))) {
    return std::unexpected(
        too_large(static_cast<std::uint64_t>(window->width), static_cast<std::uint64_t>(window->height)));
  }
  try {
    return read_pixels(data);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

Decoded decode_exr(Source& in) { return with_whole_input(in, decode_exr_whole); }

}  // namespace vantorel::formats
