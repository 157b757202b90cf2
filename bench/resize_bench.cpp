// Resize throughput on one thread: our scalar and SIMD kernels and libvips,
// on the same photo-like RGBA pixels held in memory.
//
//   build/bench/resize_bench --benchmark_min_time=1
//
// Counters: src_MP/s = source megapixels per second, dst_MP/s = target
// megapixels per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/resize.hpp"
#include "engine/resize_kernels.hpp"

#if VANTOREL_BENCH_VIPS
#include <vips/vips.h>
#endif

namespace {

using vantorel::ResizeFilter;
using vantorel::ResizeKernels;

// RGBA8 pixels packed row after row, 4 bytes each, so each row is width * 4 bytes.
struct Picture {
  std::uint32_t width;
  std::uint32_t height;
  std::vector<std::uint8_t> px;
};

// Smooth shading, hard edges and sensor-like noise; opaque, as a decoded
// photo is, or with a varying alpha.
Picture make_picture(std::uint32_t w, std::uint32_t h, bool alpha) {
  // The std::size_t first operand makes w * h * 4 be computed in size_t rather than in 32 bits.
  Picture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  // A fixed seed makes every call with the same size produce identical pixels, so runs compare
  // like for like.
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> noise(-6, 6);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const double fx = static_cast<double>(x) / w;
      const double fy = static_cast<double>(y) / h;
      // Splits the picture into cells 97 wide and 61 tall; blue jumps between 200 and 40 where the
      // cell indices' sum is a multiple of 3. Example: x 0, y 0 gives 0 and blue 200, while x 100,
      // y 0 gives 1 and blue 40.
      const bool edge = ((x / 97) + (y / 61)) % 3 == 0;
      // Red ramps from 20 at the left edge towards 240, green follows a sine wave, and alpha is
      // either 255 or a cosine wave ranging from 1 to 255.
      const int base[4] = {static_cast<int>(220 * fx + 20), static_cast<int>(128 + 100 * std::sin(11 * fy + 3 * fx)),
                           edge ? 200 : 40, alpha ? static_cast<int>(128 + 127 * std::cos(5 * fx + 7 * fy)) : 255};
      std::uint8_t* px = p.px.data() + (std::size_t{y} * w + x) * 4;
      // Noise in -6..6 touches only the colour channels and is clamped to 0..255; alpha stays
      // smooth.
      for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>(std::clamp(base[c] + noise(rng), 0, 255));
      px[3] = static_cast<std::uint8_t>(base[3]);
    }
  }
  return p;
}

// Keeps each generated picture so repeated sizes are built once across all registered benchmarks;
// a linear search finds an earlier one.
const Picture& picture(std::uint32_t w, std::uint32_t h, bool alpha) {
  static std::vector<std::pair<std::uint64_t, Picture>> made;
  // Packs alpha into bit 0, the height into bits 1 to 32 and the width from bit 33, so distinct
  // 32-bit sizes never share a key. Example: 6000 x 4000 with alpha gives 6000 * 2^33 + 8001.
  const std::uint64_t key = (std::uint64_t{w} << 33) | (std::uint64_t{h} << 1) | (alpha ? 1 : 0);
  for (auto& [k, p] : made) {
    if (k == key) return p;
  }
  made.emplace_back(key, make_picture(w, h, alpha));
  return made.back().second;
}

void set_rates(benchmark::State& state, const Picture& src, std::uint32_t dw, std::uint32_t dh) {
  const double n = static_cast<double>(state.iterations());
  state.counters["src_MP/s"] = benchmark::Counter(n * src.width * src.height / 1e6, benchmark::Counter::kIsRate);
  state.counters["dst_MP/s"] = benchmark::Counter(n * static_cast<double>(dw) * dh / 1e6, benchmark::Counter::kIsRate);
}

// args: source width, height, target width, height, filter (0 Lanczos3, 1
// bilinear), kernels (0 SIMD, 1 scalar), alpha (0 opaque, 1 varying)
void BM_Ours(benchmark::State& state) {
  const auto sw = static_cast<std::uint32_t>(state.range(0));
  const auto sh = static_cast<std::uint32_t>(state.range(1));
  const auto dw = static_cast<std::uint32_t>(state.range(2));
  const auto dh = static_cast<std::uint32_t>(state.range(3));
  const auto filter = state.range(4) == 0 ? ResizeFilter::Lanczos3 : ResizeFilter::Bilinear;
  // Range 5 equal to 0 selects ResizeKernels::Auto, registered as ours_simd; any other value
  // forces the scalar kernels.
  const auto kernels = state.range(5) == 0 ? ResizeKernels::Auto : ResizeKernels::Scalar;
  const Picture& src = picture(sw, sh, state.range(6) != 0);
  // Allocated once outside the loop; every iteration overwrites the same buffer.
  std::vector<std::uint8_t> out(std::size_t{dw} * dh * 4);
  for (auto _ : state) {
    // Each view gives pointer, width, height and row stride in bytes; both strides are width * 4
    // because rows are packed.
    auto r = vantorel::resize_rgba8({src.px.data(), sw, sh, std::size_t{sw} * 4},
                                    {out.data(), dw, dh, std::size_t{dw} * 4}, filter, kernels);
    if (!r) state.SkipWithError(r.error().cause.c_str());
    // DoNotOptimize together with ClobberMemory make the writes into out count as observable, so
    // the resize cannot be dropped.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_rates(state, src, dw, dh);
}

#if VANTOREL_BENCH_VIPS
// args as BM_Ours, without kernels; premultiply: 1 wraps the resize in
// vips_premultiply / vips_unpremultiply as our resizer does it.
void BM_Vips(benchmark::State& state) {
  const auto sw = static_cast<std::uint32_t>(state.range(0));
  const auto sh = static_cast<std::uint32_t>(state.range(1));
  const auto dw = static_cast<std::uint32_t>(state.range(2));
  const auto dh = static_cast<std::uint32_t>(state.range(3));
  const VipsKernel kernel = state.range(4) == 0 ? VIPS_KERNEL_LANCZOS3 : VIPS_KERNEL_LINEAR;
  // Here range 5 is the premultiply flag, not the kernel choice used by BM_Ours.
  const bool premultiply = state.range(5) != 0;
  const Picture& src = picture(sw, sh, state.range(6) != 0);
  // Shrink factors are source over target: 6000 / 1920 and 4000 / 1280 are both 3.125, while the
  // 2x enlarge gives 0.5 in each direction.
  const double hshrink = static_cast<double>(sw) / dw;
  const double vshrink = static_cast<double>(sh) / dh;
  for (auto _ : state) {
    VipsImage* in = vips_image_new_from_memory(src.px.data(), src.px.size(), static_cast<int>(sw), static_cast<int>(sh),
                                               4, VIPS_FORMAT_UCHAR);
    // Intermediates of this iteration; slots left null are skipped when releasing.
    VipsImage* t[4] = {};
    VipsImage* cur = in;
    int err = 0;
    // The comma operator records the error bit and moves cur to the premultiplied image in one
    // statement.
    if (premultiply) err |= vips_premultiply(cur, &t[0], nullptr), cur = t[0];
    if (!err) {
      // Shrinking: vips_reduce, the convolution itself; enlarging:
      // vips_resize (vips_reduce only shrinks).
      err |= hshrink >= 1.0 && vshrink >= 1.0
                 ? vips_reduce(cur, &t[1], hshrink, vshrink, "kernel", kernel, nullptr)
                 : vips_resize(cur, &t[1], 1.0 / hshrink, "vscale", 1.0 / vshrink, "kernel", kernel, nullptr);
      // cur moves on even after an error; every later step checks err first.
      cur = t[1];
    }
    if (!err && premultiply) {
      err |= vips_unpremultiply(cur, &t[2], nullptr);
      // The cast gives one byte per sample, so the buffer written below has the plain path's
      // layout.
      if (!err) err |= vips_cast_uchar(t[2], &t[3], nullptr);
      cur = t[3];
    }
    std::size_t size = 0;
    // Writing to memory runs the whole pipeline; after an earlier error nothing is written and mem
    // stays null, which reports libvips's error text.
    void* mem = err ? nullptr : vips_image_write_to_memory(cur, &size);
    if (!mem) state.SkipWithError(vips_error_buffer());
    // Rejects a result whose rounding produced a different size, since the rates assume the exact
    // target size.
    if (mem &&
        (vips_image_get_width(cur) != static_cast<int>(dw) || vips_image_get_height(cur) != static_cast<int>(dh))) {
      state.SkipWithError("libvips made another size");
    }
    benchmark::DoNotOptimize(mem);
    g_free(mem);
    // Releases the intermediates and then the input each iteration, so no image outlives its
    // iteration.
    for (VipsImage* img : t) {
      if (img) g_object_unref(img);
    }
    g_object_unref(in);
  }
  set_rates(state, src, dw, dh);
}
#endif

// Sizes are std::int64_t to match the values Args takes.
struct Shape {
  const char* name;
  std::int64_t sw, sh, dw, dh;
};
// A 24 MP photo to 1920 wide (the batch's usual work), and a 2x enlarge.
constexpr Shape kShapes[] = {{"shrink_24MP_to_1920", 6000, 4000, 1920, 1280},
                             {"enlarge_6MP_2x", 3000, 2000, 6000, 4000}};

// For each shape, filter and alpha setting, registers the two engine variants and, when libvips is
// built in, two libvips variants, with names such as shrink_24MP_to_1920/lanczos3/alpha/ours_simd
// for --benchmark_filter; that is 16 benchmarks, or 32 with libvips.
void register_all() {
  for (const auto& s : kShapes) {
    for (int filter = 0; filter < 2; ++filter) {
      const std::string f = filter == 0 ? "lanczos3" : "bilinear";
      for (int alpha = 0; alpha < 2; ++alpha) {
        const std::string a = alpha ? "/alpha" : "/opaque";
        benchmark::RegisterBenchmark((std::string(s.name) + "/" + f + a + "/ours_simd").c_str(), BM_Ours)
            ->Args({s.sw, s.sh, s.dw, s.dh, filter, 0, alpha})
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string(s.name) + "/" + f + a + "/ours_scalar").c_str(), BM_Ours)
            ->Args({s.sw, s.sh, s.dw, s.dh, filter, 1, alpha})
            ->UseRealTime();
#if VANTOREL_BENCH_VIPS
        // The 1 in the sixth place selects premultiplying here, not scalar kernels.
        benchmark::RegisterBenchmark((std::string(s.name) + "/" + f + a + "/vips_premultiplied").c_str(), BM_Vips)
            ->Args({s.sw, s.sh, s.dw, s.dh, filter, 1, alpha})
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string(s.name) + "/" + f + a + "/vips_plain").c_str(), BM_Vips)
            ->Args({s.sw, s.sh, s.dw, s.dh, filter, 0, alpha})
            ->UseRealTime();
#endif
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
#if VANTOREL_BENCH_VIPS
  if (VIPS_INIT(argv[0])) return 1;
  vips_concurrency_set(1);  // one thread, like one batch item
  vips_cache_set_max(0);    // no reuse of earlier results between iterations
  benchmark::AddCustomContext("libvips", vips_version_string());
#endif
  // Records in the report which SIMD kernel set this machine uses.
  benchmark::AddCustomContext("simd_target", vantorel::resize_detail::simd_kernels().name);
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
