// The resizer: filter tables, the row pipeline and the checks of the views.
#include "engine/resize.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>

#include "engine/convert.hpp"
#include "engine/resize_kernels.hpp"
#include "messages.hpp"

namespace vantorel {
namespace resize_detail {
namespace {

double sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double lanczos3(double x) {
  x = std::fabs(x);
  return x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}

double triangle(double x) {
  x = std::fabs(x);
  return x < 1.0 ? 1.0 - x : 0.0;
}

// The filter of one output position: Q14 weights of consecutive source
// positions from `first`.
struct Window {
  std::uint32_t first = 0;
  std::vector<std::int16_t> weights;
};

// Builds the windows of one axis. Output position i maps to source
// position (i + 0.5) * scale - 0.5; Lanczos3 reaches 3 source pixels each
// side, widened by the scale when shrinking so every source pixel counts;
// bilinear always takes the 2 neighbours of the mapped position. Taps past
// an edge fold onto the edge pixel. The weights are quantised by rounding
// their running sum, so they sum to exactly 1.0 and every partial sum is
// within half a unit of the exact one.
std::vector<Window> axis_windows(std::uint32_t in, std::uint32_t out, ResizeFilter filter) {
  const double scale = static_cast<double>(in) / static_cast<double>(out);
  const bool lanczos = filter == ResizeFilter::Lanczos3;
  const double stretch = lanczos ? std::max(scale, 1.0) : 1.0;
  const double support = (lanczos ? 3.0 : 1.0) * stretch;
  const auto kernel = lanczos ? lanczos3 : triangle;
  const std::int64_t last = static_cast<std::int64_t>(in) - 1;

  std::vector<Window> windows(out);
  std::vector<double> w;
  for (std::uint32_t i = 0; i < out; ++i) {
    const double centre = (static_cast<double>(i) + 0.5) * scale - 0.5;
    const auto lo = static_cast<std::int64_t>(std::ceil(centre - support));
    const auto hi = static_cast<std::int64_t>(std::floor(centre + support));
    const std::int64_t first = std::clamp<std::int64_t>(lo, 0, last);
    const std::int64_t end = std::clamp<std::int64_t>(hi, 0, last) + 1;
    w.assign(static_cast<std::size_t>(end - first), 0.0);
    double sum = 0.0;
    for (std::int64_t s = lo; s <= hi; ++s) {
      const double v = kernel((static_cast<double>(s) - centre) / stretch);
      w[static_cast<std::size_t>(std::clamp(s, first, end - 1) - first)] += v;
      sum += v;
    }
    if (sum == 0.0) {  // cannot happen for these filters; keep the nearest pixel
      std::fill(w.begin(), w.end(), 0.0);
      w[static_cast<std::size_t>(std::clamp<std::int64_t>(std::llround(centre), first, end - 1) - first)] = 1.0;
      sum = 1.0;
    }
    std::vector<std::int16_t> q(w.size());
    double running = 0.0;
    std::int64_t before = 0;
    for (std::size_t k = 0; k < w.size(); ++k) {
      running += w[k] / sum;
      const std::int64_t now = k + 1 == w.size() ? kWeightOne : std::llround(running * kWeightOne);
      q[k] = static_cast<std::int16_t>(now - before);
      before = now;
    }
    // Drop zero weights at both ends.
    std::size_t b = 0;
    std::size_t e = q.size();
    while (e - b > 1 && q[b] == 0) ++b;
    while (e - b > 1 && q[e - 1] == 0) --e;
    windows[i].first = static_cast<std::uint32_t>(first + static_cast<std::int64_t>(b));
    windows[i].weights.assign(q.begin() + static_cast<std::ptrdiff_t>(b), q.begin() + static_cast<std::ptrdiff_t>(e));
  }
  return windows;
}

std::uint32_t round_up(std::uint32_t v, std::uint32_t multiple) { return (v + multiple - 1) / multiple * multiple; }

HorizontalTable horizontal_table(std::uint32_t in, std::uint32_t out, ResizeFilter filter, std::uint32_t multiple) {
  const auto windows = axis_windows(in, out, filter);
  HorizontalTable t;
  std::uint32_t taps = 1;
  for (const auto& w : windows) {
    taps = std::max(taps, static_cast<std::uint32_t>(w.weights.size()) + (w.first & 1u));
  }
  t.taps = round_up(taps, std::max(multiple, 2u));
  t.start.resize(out);
  t.weights.assign(std::size_t{out} * t.taps, 0);
  std::size_t row_pixels = in + (in & 1u);
  for (std::uint32_t i = 0; i < out; ++i) {
    const auto& w = windows[i];
    const std::uint32_t start = w.first & ~1u;  // reads begin on a pixel pair
    t.start[i] = start;
    std::copy(w.weights.begin(), w.weights.end(), t.weights.data() + std::size_t{i} * t.taps + (w.first - start));
    row_pixels = std::max<std::size_t>(row_pixels, std::size_t{start} + t.taps);
  }
  t.row_pixels = row_pixels;
  t.pairs.resize(t.weights.size() * 4);
  for (std::size_t k = 0; k < t.weights.size(); k += 2) {
    for (std::size_t r = 0; r < 4; ++r) {
      t.pairs[k * 4 + r * 2] = t.weights[k];
      t.pairs[k * 4 + r * 2 + 1] = t.weights[k + 1];
    }
  }
  return t;
}

VerticalTable vertical_table(std::uint32_t in, std::uint32_t out, ResizeFilter filter) {
  const auto windows = axis_windows(in, out, filter);
  VerticalTable t;
  std::uint32_t taps = 2;
  for (const auto& w : windows) taps = std::max(taps, round_up(static_cast<std::uint32_t>(w.weights.size()), 2));
  t.taps = taps;
  t.start.resize(out);
  t.count.resize(out);
  t.used.resize(out);
  t.pairs.assign(std::size_t{out} * (taps / 2), 0);
  std::uint64_t end_so_far = 0;
  std::uint64_t ring = 1;
  for (std::uint32_t i = 0; i < out; ++i) {
    const auto& w = windows[i];
    const auto n = static_cast<std::uint32_t>(w.weights.size());
    t.start[i] = w.first;
    t.used[i] = n;
    t.count[i] = round_up(n, 2);
    for (std::uint32_t k = 0; k < n; ++k) {
      auto& pair = t.pairs[std::size_t{i} * (taps / 2) + k / 2];
      const auto bits = static_cast<std::uint32_t>(static_cast<std::uint16_t>(w.weights[k]));
      pair = static_cast<std::int32_t>(static_cast<std::uint32_t>(pair) | (k & 1u ? bits << 16 : bits));
    }
    // Rows stay in the ring until a later row needs a newer one; it must
    // hold everything from this window's first row to the newest made.
    end_so_far = std::max<std::uint64_t>(end_so_far, std::uint64_t{w.first} + n);
    ring = std::max<std::uint64_t>(ring, end_so_far - w.first);
  }
  t.ring_rows = static_cast<std::uint32_t>(ring);
  return t;
}

// One block of memory, 64-byte aligned, for the rows of one resize.
class Scratch {
 public:
  explicit Scratch(std::size_t bytes) {
    const std::size_t rounded = (bytes + 63) / 64 * 64;
    data_ = rounded >= bytes ? static_cast<std::byte*>(std::aligned_alloc(64, rounded)) : nullptr;
  }
  ~Scratch() { std::free(data_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::byte* data() const { return data_; }

 private:
  std::byte* data_;
};

bool mul_overflows(std::size_t a, std::size_t b, std::size_t& out) { return __builtin_mul_overflow(a, b, &out); }

// The most memory one resize may take for its tables and rows; ordinary
// resizes need a few MiB, only absurd sizes come near it.
constexpr double kMaxWorkBytes = 1024.0 * 1024 * 1024;

// An upper estimate of the memory the tables and rows will take.
double work_bytes(const RgbaView& src, const RgbaTarget& dst, ResizeFilter filter) {
  const auto taps = [&](double in, double out) {
    const double reach = filter == ResizeFilter::Lanczos3 ? 3.0 * std::max(in / out, 1.0) : 1.0;
    return std::min(2.0 * std::ceil(reach) + 2.0, in + 1.0) + 9.0;
  };
  const double sw = src.width, sh = src.height, dw = dst.width, dh = dst.height;
  const double th = taps(sw, dw);
  const double tv = taps(sh, dh);
  const double per_window = sizeof(std::vector<std::int16_t>) + 16;
  const double tables = dw * (per_window + th * 12) + dh * (per_window + tv * 4);
  const double rows = (sw + th + 64) * 8 + tv * (dw * 4 + 64) * 2 + sw * 4;
  return tables + rows;
}

std::expected<void, ResizeError> run(const RgbaView& src, const RgbaTarget& dst, ResizeFilter filter,
                                     const Kernels& kernels) {
  const auto out_of_memory = [&] {
    return std::unexpected(ResizeError{
        ResizeError::Kind::Resize, msg::fill(msg::kResizeOutOfMemory, src.width, src.height, dst.width, dst.height)});
  };
  if (work_bytes(src, dst, filter) > kMaxWorkBytes) return out_of_memory();
  const HorizontalTable h = horizontal_table(src.width, dst.width, filter, kernels.horizontal_tap_multiple);
  const VerticalTable v = vertical_table(src.height, dst.height, filter);

  // Buffers: a batch of premultiplied source rows, the ring of filtered
  // rows (with room for a batch made ahead of need).
  const std::size_t slack = std::max<std::size_t>(kernels.row_slack, 64);
  const std::uint64_t ring_rows = std::min<std::uint64_t>(std::uint64_t{v.ring_rows} + kBatchRows - 1, src.height);
  std::size_t prow_len = 0;
  std::size_t ring_stride = 0;
  std::size_t ring_len = 0;
  if (mul_overflows(h.row_pixels, 4, prow_len) || mul_overflows(dst.width, 4, ring_stride)) return out_of_memory();
  prow_len = (prow_len + slack + 31) / 32 * 32;
  ring_stride = (ring_stride + slack + 31) / 32 * 32;
  // Sources other than RGBA8 and RGB8 also need one row converted to RGBA8.
  const bool convert = src.type != PixelType::Rgba8 && src.type != PixelType::Rgb8;
  std::size_t rgba_len = 0;
  if (convert && mul_overflows(src.width, 4, rgba_len)) return out_of_memory();
  rgba_len = (rgba_len + 63) / 64 * 64;
  std::size_t total = 0;
  if (mul_overflows(ring_stride, ring_rows, ring_len) || mul_overflows(prow_len, kBatchRows, total) ||
      __builtin_add_overflow(ring_len, total, &total) || mul_overflows(total, sizeof(std::int16_t), total) ||
      __builtin_add_overflow(total, rgba_len, &total)) {
    return out_of_memory();
  }
  Scratch scratch(total);
  if (!scratch.data()) return out_of_memory();
  std::memset(scratch.data(), 0, total);
  auto* ring = reinterpret_cast<std::int16_t*>(scratch.data());
  const auto ring_row = [&](std::uint64_t r) { return ring + (r % ring_rows) * ring_stride; };
  std::int16_t* prows[kBatchRows];
  std::int16_t* hrows[kBatchRows];
  for (std::uint32_t i = 0; i < kBatchRows; ++i) prows[i] = ring + ring_len + i * prow_len;
  // The converted row sits after the int16 rows, on a 64-byte boundary.
  std::uint8_t* rgba_row = convert ? reinterpret_cast<std::uint8_t*>(scratch.data()) + (total - rgba_len) : nullptr;

  const auto premultiply = src.type == PixelType::Rgb8 ? kernels.premultiply_rgb : kernels.premultiply;
  std::vector<const std::int16_t*> rows(v.taps);
  std::uint64_t made = 0;  // source rows before this one were filtered (or skipped)
  for (std::uint32_t y = 0; y < dst.height; ++y) {
    const std::uint32_t first = v.start[y];
    const std::uint32_t count = v.count[y];
    const std::uint64_t end = std::uint64_t{first} + v.used[y];
    // Filter the rows this output row still lacks, a batch at a time; a
    // batch may run a few rows ahead, the ring has room for them.
    for (std::uint64_t r = std::max<std::uint64_t>(made, first); r < end;) {
      const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBatchRows, src.height - r));
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* row = src.data + (r + i) * src.stride;
        if (convert) {
          pixels_to_rgba8(src.type, row, src.width, rgba_row);
          premultiply(rgba_row, src.width, prows[i], nullptr);
        } else {
          const std::uint8_t* ahead = r + i + kBatchRows < src.height ? row + kBatchRows * src.stride : nullptr;
          premultiply(row, src.width, prows[i], ahead);
        }
        hrows[i] = ring_row(r + i);
      }
      kernels.horizontal(prows, hrows, n, h, dst.width);
      r += n;
      made = r;
    }
    // Padding taps (weight 0) reuse the last real row.
    for (std::uint32_t k = 0; k < count; ++k)
      rows[k] = ring_row(std::min<std::uint64_t>(std::uint64_t{first} + k, end - 1));
    kernels.vertical(rows.data(), v.pairs.data() + std::size_t{y} * (v.taps / 2), count, dst.width,
                     dst.data + std::size_t{y} * dst.stride);
  }
  return {};
}

}  // namespace
}  // namespace resize_detail

std::expected<void, ResizeError> resize_rgba8(const RgbaView& src, const RgbaTarget& dst, ResizeFilter filter,
                                              ResizeKernels kernels) {
  using resize_detail::mul_overflows;
  const auto source_error = [](std::string cause) {
    return std::unexpected(ResizeError{ResizeError::Kind::Source, std::move(cause)});
  };
  const auto target_error = [](std::string cause) {
    return std::unexpected(ResizeError{ResizeError::Kind::Resize, std::move(cause)});
  };
  try {
    if (src.width == 0 || src.height == 0)
      return source_error(msg::fill(msg::kResizeSourceEmpty, src.width, src.height));
    if (!src.data) return source_error(std::string(msg::kResizeSourceNoData));
    const unsigned pixel_bytes = bytes_per_pixel(src.type);
    if (pixel_bytes == 0) return source_error(msg::fill(msg::kResizeSourceType, static_cast<int>(src.type)));
    const std::size_t src_row = std::size_t{src.width} * pixel_bytes;
    std::size_t extent = 0;
    if (src.stride < src_row) return source_error(msg::fill(msg::kResizeSourceStride, src.stride, src_row));
    if (mul_overflows(src.stride, src.height - 1, extent) || __builtin_add_overflow(extent, src_row, &extent)) {
      return source_error(msg::fill(msg::kResizeSourceTooLarge, src.width, src.height, src.stride));
    }

    if (dst.width == 0 || dst.height == 0) return {};
    if (!dst.data) return target_error(std::string(msg::kResizeTargetNoData));
    const std::size_t dst_row = std::size_t{dst.width} * 4;
    if (dst.stride < dst_row) return target_error(msg::fill(msg::kResizeTargetStride, dst.stride, dst_row));
    if (mul_overflows(dst.stride, dst.height - 1, extent) || __builtin_add_overflow(extent, dst_row, &extent)) {
      return target_error(msg::fill(msg::kResizeTargetTooLarge, dst.width, dst.height, dst.stride));
    }

    const auto& k = kernels == ResizeKernels::Scalar ? resize_detail::scalar_kernels() : resize_detail::simd_kernels();
    return resize_detail::run(src, dst, filter, k);
  } catch (const std::bad_alloc&) {
    return target_error(msg::fill(msg::kResizeOutOfMemory, src.width, src.height, dst.width, dst.height));
  } catch (...) {
    return target_error(msg::fill(msg::kResizeOutOfMemory, src.width, src.height, dst.width, dst.height));
  }
}

}  // namespace vantorel
