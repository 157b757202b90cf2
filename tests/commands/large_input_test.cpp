// Inputs that are far larger than what they hold: sparse files of several
// gigabytes (nothing on disk) under every extension, and a TIFF whose
// directory sits at the end of such a file. Each is refused after its
// first bytes are read (a TIFF's directory is reached by a seek), and the
// other items of a batch go on. A seam in the reader counts what is read.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/call_command.hpp"
#include "engine/decode.hpp"
#include "engine/fixtures.hpp"
#include "engine/formats/reading.hpp"

namespace vantorel {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

constexpr std::uint64_t kSparseSize = 6'000'000'000;
// More than any header and directory, far less than the files.
constexpr std::uint64_t kReadBound = 1 << 20;

// What was read of each file, and the largest single read.
struct ReadLog {
  std::mutex mutex;
  std::map<std::string, std::uint64_t> bytes;
  std::size_t largest = 0;
};
ReadLog reads;

void log_read(const fs::path& path, std::uint64_t, std::size_t length) {
  const std::lock_guard lock(reads.mutex);
  reads.bytes[path.string()] += length;
  reads.largest = std::max(reads.largest, length);
}

std::uint64_t bytes_read(const fs::path& path) {
  const std::lock_guard lock(reads.mutex);
  return reads.bytes[path.string()];
}

// The directory of an 8-bit RGB TIFF of `side` x `side` pixels in one strip
// whose byte count runs far past the end of the file.
reading::Bytes far_directory(std::uint32_t side) {
  return reading::tiff_directory({{256, 4, 1, side},
                                  {257, 4, 1, side},
                                  {258, 3, 1, 8},
                                  {259, 3, 1, 1},
                                  {262, 3, 1, 2},
                                  {273, 4, 1, 8},
                                  {277, 3, 1, 3},
                                  {278, 4, 1, side},
                                  {279, 4, 1, 0xFFFF'FFF0u}});
}

json batch_options() {
  return {{"quality", 80},   {"width", 64},  {"height", nullptr},  {"keep_ratio", true},
          {"format", "jpg"}, {"suffix", ""}, {"overwrite", false}, {"resize_algorithm", "lanczos3"}};
}

class LargeInputs : public testing::Test {
 protected:
  void SetUp() override {
    reads.bytes.clear();
    reads.largest = 0;
    set_read_observer_for_testing(log_read);
  }
  void TearDown() override { set_read_observer_for_testing(nullptr); }

  testutil::Answer info(const fs::path& path) { return testutil::call_and_wait("get_image_info", {{"path", path}}); }

  fixtures::TempDir dir_;
};

// A sparse file under each extension the engine decodes: no dimensions,
// its full size, and only its first bytes read.
TEST_F(LargeInputs, ASparseFileUnderEveryExtensionIsRefusedOnItsFirstBytes) {
  for (const char* ext : {"jpg", "jpeg", "jfif", "png", "apng", "gif", "webp", "tif", "tiff", "tga", "dds",
                          "bmp", "ico",  "hdr",  "exr", "pbm",  "pam", "ppm",  "pgm", "pnm",  "qoi", "ff"}) {
    SCOPED_TRACE(ext);
    const fs::path path = dir_.path() / (std::string("disk.") + ext);
    reading::write_sparse(path, {}, kSparseSize);
    const testutil::Answer answer = info(path);
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.payload, "{\"height\":null,\"path\":" + json(path.string()).dump() +
                                  ",\"size\":" + std::to_string(kSparseSize) + ",\"width\":null}");
    EXPECT_LE(bytes_read(path), kReadBound);
    fs::remove(path);
  }
  EXPECT_LE(reads.largest, kReadBound);
}

// The directory at the end of a large TIFF is reached by a seek: the
// image it declares is refused for its size without reading what lies
// before it.
TEST_F(LargeInputs, ATiffDirectoryAtTheEndIsReachedByASeek) {
  constexpr std::uint32_t kIfdAt = 1'500'000'000;
  const fs::path path = dir_.path() / "far.tif";
  const auto directory = far_directory(100'000);
  reading::write_sparse(path, reading::tiff_header(kIfdAt), kIfdAt + directory.size(), kIfdAt, directory);

  const testutil::Answer answer = info(path);
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_THAT(answer.payload, StartsWith("{\"height\":null,"));
  EXPECT_LE(bytes_read(path), kReadBound);

  const fs::path out = dir_.path() / "out";
  const testutil::Answer one = testutil::call_and_wait(
      "compress_image", {{"inputPath", path}, {"outputPath", out}, {"options", batch_options()}});
  EXPECT_FALSE(one.ok);
  EXPECT_THAT(one.payload, StartsWith("无法打开图片: "));
  EXPECT_THAT(one.payload, HasSubstr("100000x100000"));
  EXPECT_LE(bytes_read(path), 2 * kReadBound);
}

// A batch of a huge file that is no image and a good one: the first item
// fails on the first bytes of its file, the second is written.
TEST_F(LargeInputs, ABatchGoesOnPastAHugeFileThatIsNoImage) {
  const fs::path huge = dir_.path() / "video.png";
  reading::write_sparse(huge, {}, kSparseSize);
  const fs::path good = fixtures::write(dir_.path(), "photo.png", PixelType::Rgb8, 120, 80);
  const fs::path out = dir_.path() / "out";

  const testutil::Answer answer = testutil::call_and_wait(
      "batch_compress_images",
      {{"items", {{{"inputPath", huge}, {"outputPath", out}}, {{"inputPath", good}, {"outputPath", out}}}},
       {"options", batch_options()}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  const json results = json::parse(answer.payload)["results"];
  EXPECT_EQ(results[0]["success"], false);
  EXPECT_THAT(results[0]["message"].get<std::string>(), StartsWith("无法打开图片: "));
  EXPECT_EQ(results[1]["success"], true) << results[1]["message"];
  EXPECT_TRUE(fs::is_regular_file(results[1]["output_path"].get<std::string>()));
  EXPECT_LE(bytes_read(huge), kReadBound);
}

// The same file as a watermark's overlay image.
TEST_F(LargeInputs, AHugeOverlayImageIsRefusedOnItsFirstBytes) {
  const fs::path huge = dir_.path() / "overlay.png";
  reading::write_sparse(huge, {}, kSparseSize);
  const fs::path base = fixtures::write(dir_.path(), "photo.png", PixelType::Rgb8, 120, 80);
  const json options = {{"watermark_type", "image"}, {"text_content", ""},   {"text_font", ""},    {"text_size", 12},
                        {"text_color", "#ffffff"},   {"text_opacity", 255},  {"image_path", huge}, {"image_scale", 50},
                        {"image_opacity", 255},      {"position", "center"}, {"rotation", 0},      {"margin", 0}};
  const testutil::Answer answer = testutil::call_and_wait(
      "add_watermark", {{"inputPath", base}, {"outputPath", dir_.path() / "out"}, {"options", options}});
  EXPECT_FALSE(answer.ok);
  EXPECT_THAT(answer.payload, StartsWith("无法打开水印图片: "));
  EXPECT_LE(bytes_read(huge), kReadBound);
}

}  // namespace
}  // namespace vantorel
