// Codec micro-benchmark: megapixels per second of JPEG decoding and of the
// three encoders on one large photo, each beside libvips doing the same work
// in memory on one thread. Rates are per second of process CPU time (all
// threads), so that a busy machine and libvips's worker threads do not skew them.
//
//   codec_bench [--benchmark_filter=...]
//   VANTOREL_BENCH_PHOTO=file.jpg VANTOREL_BENCH_PNG=file.png codec_bench
//
// Defaults come from the shared corpus next to the source tree
// (../vcorpus). The engine's encoders publish a file each time; the output
// goes to /dev/shm so that no disk is involved.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/convert.hpp"
#include "engine/decode.hpp"
#include "engine/encode.hpp"

#if defined(VANTOREL_BENCH_VIPS)
#include <vips/vips.h>
#endif

namespace vantorel {
namespace {

namespace fs = std::filesystem;

// Returns the variable's value, or the fallback when it is unset or set to an empty string, so
// `VANTOREL_BENCH_PHOTO=` with nothing after it still selects the corpus default.
std::string setting(const char* env, const std::string& fallback) {
  const char* v = std::getenv(env);
  return v && *v ? v : fallback;
}

// Reads the whole file as raw bytes; a file that cannot be opened throws, which ends the run
// before any timing starts.
std::vector<std::uint8_t> read_all(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Holds the sources loaded once and shared by every benchmark, so decoding the input files is
// never part of a timed loop.
struct Inputs {
  fs::path photo_path;
  std::vector<std::uint8_t> photo_jpeg;
  Image photo;      // decoded, RGB8
  Image wallpaper;  // a decoded PNG, as stored (RGBA8 for the default)
  fs::path out_dir;

  // The function-local static is built on the first call, which happens before the first
  // benchmark's timed loop; later calls return the same object, and a load failure throws out of
  // that first call.
  static Inputs& get() {
    static Inputs inputs = load();
    return inputs;
  }

 private:
  static Inputs load() {
    // VANTOREL_SOURCE_DIR is a string literal that is pasted onto the suffix at compile time.
    const std::string corpus = setting("VANTOREL_CORPUS", VANTOREL_SOURCE_DIR "/../vcorpus");
    Inputs in;
    in.photo_path = setting("VANTOREL_BENCH_PHOTO", corpus + "/jpeg/mate-abstract-Elephants-5640x3172.jpg");
    // The raw JPEG bytes feed the decode benchmarks, and the image decoded from the same bytes
    // feeds the encoders and the pixel counts.
    in.photo_jpeg = read_all(in.photo_path);
    auto photo = decode_image_bytes("jpg", in.photo_jpeg);
    if (!photo) throw std::runtime_error(photo.error());
    in.photo = std::move(*photo);
    auto wallpaper = decode_image(setting("VANTOREL_BENCH_PNG", corpus + "/png/plasma-Altai-5120x2880.png"));
    if (!wallpaper) throw std::runtime_error(wallpaper.error());
    in.wallpaper = std::move(*wallpaper);
    // Uses the memory-backed /dev/shm when it exists, so publishing each encoded file does not
    // wait on a disk; otherwise falls back to the system temporary directory.
    in.out_dir = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    return in;
  }
};

// The counter holds megapixels per iteration, and kIsIterationInvariantRate multiplies it by the
// iteration count and divides by the measured time (here process CPU seconds). Example: 5640 x
// 3172 is 17.89 MP, so 10 iterations in 2 CPU seconds give about 89.4 MP/s.
void set_rate(benchmark::State& state, const Image& image) {
  const double mp = static_cast<double>(image.width) * image.height / 1e6;
  state.counters["MP/s"] = benchmark::Counter(mp, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MP"] = mp;
}

// ---- the engine ----

void BM_JpegDecode(benchmark::State& state) {
  // Loading happens here, before the loop, so it falls outside the timed region.
  Inputs& in = Inputs::get();
  for (auto _ : state) {
    auto image = decode_image_bytes("jpg", in.photo_jpeg);
    // SkipWithError ends the loop at the next check and reports the message instead of timings.
    if (!image) state.SkipWithError(image.error().c_str());
    // Keeps the decoded result observable so the decode cannot be optimised away.
    benchmark::DoNotOptimize(image);
  }
  set_rate(state, in.photo);
}
BENCHMARK(BM_JpegDecode)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Each iteration encodes at quality 80 and publishes to the same path with Publish::Replace,
// overwriting the previous iteration's file; after the loop that file's size becomes "out MB" and
// the file is removed.
void encode_bench(benchmark::State& state, const Image& image, OutputFormat format, const char* name) {
  const fs::path out = Inputs::get().out_dir / (std::string("vantorel-codec-bench-") + name);
  std::uintmax_t size = 0;
  for (auto _ : state) {
    auto r = encode_to_file(image, format, 80, out, Publish::Replace);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  // Only the file left by the last iteration is measured.
  size = fs::file_size(out);
  fs::remove(out);
  set_rate(state, image);
  state.counters["out MB"] = static_cast<double>(size) / 1e6;
}

void BM_JpegEncode(benchmark::State& state) { encode_bench(state, Inputs::get().photo, OutputFormat::Jpeg, "q80.jpg"); }
void BM_WebpEncode(benchmark::State& state) {
  encode_bench(state, Inputs::get().photo, OutputFormat::WebP, "q80.webp");
}
// PNG runs twice: on the photo, and on the wallpaper in its stored pixel layout, which for the
// default file carries alpha.
void BM_PngEncodePhoto(benchmark::State& state) {
  encode_bench(state, Inputs::get().photo, OutputFormat::Png, "photo.png");
}
void BM_PngEncodeWallpaper(benchmark::State& state) {
  encode_bench(state, Inputs::get().wallpaper, OutputFormat::Png, "wallpaper.png");
}
BENCHMARK(BM_JpegEncode)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_WebpEncode)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_PngEncodePhoto)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_PngEncodeWallpaper)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// ---- libvips, the same work in memory, one thread ----

#if defined(VANTOREL_BENCH_VIPS)

struct VipsRef {
  // Owns one reference; the destructor drops it when the scope ends, so each iteration releases
  // its image.
  VipsImage* image;
  ~VipsRef() { g_object_unref(image); }
};

// Wraps the Image's pixel buffer as 8-bit samples, with the channel count taken from the pixel
// type; libvips reads that memory in place, so the Image must outlive the view.
VipsImage* vips_view(const Image& image) {
  return vips_image_new_from_memory(image.pixels.data(), image.pixels.size(), static_cast<int>(image.width),
                                    static_cast<int>(image.height), static_cast<int>(channel_count(image.type)),
                                    VIPS_FORMAT_UCHAR);
}

void BM_VipsJpegDecode(benchmark::State& state) {
  Inputs& in = Inputs::get();
  for (auto _ : state) {
    VipsImage* img = nullptr;
    // libvips builds images lazily, so this call alone need not decode every pixel.
    if (vips_jpegload_buffer(in.photo_jpeg.data(), in.photo_jpeg.size(), &img, nullptr) != 0) {
      state.SkipWithError(vips_error_buffer());
      break;
    }
    VipsRef ref{img};
    std::size_t size = 0;
    // Writing to a fresh buffer forces all pixels to be computed, as the engine's decode produces
    // a whole image.
    void* mem = vips_image_write_to_memory(img, &size);
    benchmark::DoNotOptimize(mem);
    g_free(mem);
  }
  set_rate(state, in.photo);
}
BENCHMARK(BM_VipsJpegDecode)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

template <class Save>
void vips_encode_bench(benchmark::State& state, const Image& image, Save save) {
  // Declared outside the loop so the size of the last encoded buffer survives for the "out MB"
  // counter.
  std::size_t len = 0;
  for (auto _ : state) {
    // A new view each iteration, so with the cache disabled in main no earlier result is reused.
    VipsRef in{vips_view(image)};
    void* buf = nullptr;
    if (save(in.image, &buf, &len) != 0) {
      state.SkipWithError(vips_error_buffer());
      break;
    }
    g_free(buf);
  }
  set_rate(state, image);
  state.counters["out MB"] = static_cast<double>(len) / 1e6;
}

void BM_VipsJpegEncode(benchmark::State& state) {
  // JPEG at Q 80 with chroma subsampling turned off and metadata stripped.
  vips_encode_bench(state, Inputs::get().photo, [](VipsImage* in, void** buf, std::size_t* len) {
    return vips_jpegsave_buffer(in, buf, len, "Q", 80, "subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF, "strip", TRUE,
                                nullptr);
  });
}
void BM_VipsWebpEncode(benchmark::State& state) {
  vips_encode_bench(state, Inputs::get().photo, [](VipsImage* in, void** buf, std::size_t* len) {
    return vips_webpsave_buffer(in, buf, len, "Q", 80, "strip", TRUE, nullptr);
  });
}
// Fast PNG settings, compression level 1 with the SUB filter, shared by both PNG benchmarks.
int vips_png_fast(VipsImage* in, void** buf, std::size_t* len) {
  return vips_pngsave_buffer(in, buf, len, "compression", 1, "filter", VIPS_FOREIGN_PNG_FILTER_SUB, "strip", TRUE,
                             nullptr);
}
void BM_VipsPngEncodePhoto(benchmark::State& state) { vips_encode_bench(state, Inputs::get().photo, vips_png_fast); }
void BM_VipsPngEncodeWallpaper(benchmark::State& state) {
  vips_encode_bench(state, Inputs::get().wallpaper, vips_png_fast);
}
BENCHMARK(BM_VipsJpegEncode)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_VipsWebpEncode)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_VipsPngEncodePhoto)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_VipsPngEncodeWallpaper)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

#endif

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
#if defined(VANTOREL_BENCH_VIPS)
  // libvips must be initialised before any other libvips call; if that fails the program exits 1.
  if (VIPS_INIT(argv[0]) != 0) return 1;
  // A single worker thread keeps libvips to one thread, and a cache size of 0 makes every
  // iteration recompute its result.
  vips_concurrency_set(1);
  vips_cache_set_max(0);
#endif
  benchmark::Initialize(&argc, argv);
  // Initialize consumes the flags it recognises; any argument left over is reported and exits 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
