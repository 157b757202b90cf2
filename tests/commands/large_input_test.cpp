// Inputs that are far larger than what they hold: sparse files of several
// gigabytes (nothing on disk) under every extension, and a TIFF whose
// directory sits at the end of such a file. Each is refused after its
// first bytes are read (a TIFF's directory is reached by a seek), and the
// other items of a batch go on. A seam in the reader counts what is read.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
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

// A file of `size` bytes holding `head` at its start and `tail` at
// `tail_at`, zeros (unwritten) everywhere else.
void write_sparse(const fs::path& path, std::uint64_t size, std::span<const std::uint8_t> head = {},
                  std::uint64_t tail_at = 0, std::span<const std::uint8_t> tail = {}) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  if (!head.empty()) ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  if (!tail.empty()) {
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(tail_at)), static_cast<ssize_t>(tail.size()));
  }
  ::close(fd);
}

// A little-endian TIFF header pointing at a directory at `ifd_at` that
// declares an 8-bit RGB image of `side` x `side` pixels in one strip.
std::vector<std::uint8_t> tiff_header(std::uint32_t ifd_at) {
  std::vector<std::uint8_t> h = {'I', 'I', 42, 0, 0, 0, 0, 0};
  std::memcpy(h.data() + 4, &ifd_at, 4);
  return h;
}

std::vector<std::uint8_t> tiff_directory(std::uint32_t side) {
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  const Entry entries[] = {
      {256, 4, 1, side},          // width
      {257, 4, 1, side},          // height
      {258, 3, 1, 8},             // bits per sample (one value stands for all)
      {259, 3, 1, 1},             // no compression
      {262, 3, 1, 2},             // RGB
      {273, 4, 1, 8},             // strip offset
      {277, 3, 1, 3},             // samples per pixel
      {278, 4, 1, side},          // rows per strip
      {279, 4, 1, 0xFFFF'FFF0u},  // strip byte count
  };
  std::vector<std::uint8_t> d(2 + sizeof entries + 4, 0);
  const std::uint16_t count = std::size(entries);
  std::memcpy(d.data(), &count, 2);
  for (std::size_t i = 0; i < std::size(entries); ++i) {
    std::uint8_t* at = d.data() + 2 + i * 12;
    std::memcpy(at, &entries[i].tag, 2);
    std::memcpy(at + 2, &entries[i].type, 2);
    std::memcpy(at + 4, &entries[i].count, 4);
    std::memcpy(at + 8, &entries[i].value, 4);
  }
  return d;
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
    write_sparse(path, kSparseSize);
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
  const auto head = tiff_header(kIfdAt);
  const auto directory = tiff_directory(100'000);
  write_sparse(path, kIfdAt + directory.size(), head, kIfdAt, directory);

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
  write_sparse(huge, kSparseSize);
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
  write_sparse(huge, kSparseSize);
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
