// The batch: results in item order whatever fails, its own size, format and
// folder rules, the console lines, and items that meet at one output file.
#include "engine/batch.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/decode.hpp"
#include "engine/fixtures.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

CompressOptions options(const std::string& format = "png") {
  CompressOptions o;
  o.quality = 80;
  o.keep_ratio = true;
  o.format = format;
  o.resize_algorithm = "lanczos3";
  return o;
}

// Runs the batch with standard output captured.
struct BatchRun {
  BatchCompressResult result;
  std::string out;
};
BatchRun run_batch(const std::vector<BatchCompressItem>& items, const CompressOptions& o) {
  testing::internal::CaptureStdout();
  BatchRun r{batch_compress_images(items, o), {}};
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "output does not end with a line break";
  return lines;
}

bool same_pixels(const Image& a, const Image& b) {
  return a.width == b.width && a.height == b.height && a.type == b.type &&
         std::memcmp(a.pixels.data(), b.pixels.data(), a.byte_size()) == 0;
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
  return files;
}

TEST(Batch, EmptyBatchSucceedsWithNoResults) {
  const BatchRun r = run_batch({}, options());
  EXPECT_EQ(r.out, "开始批量压缩 0 个文件\n");
  EXPECT_TRUE(r.result.success);
  EXPECT_TRUE(r.result.results.empty());
  EXPECT_EQ(r.result.message, "批量压缩完成: 成功 0, 失败 0");
}

TEST(Batch, AMissingInputFailsOnlyItsOwnItem) {
  fixtures::TempDir dir;
  const fs::path a = fixtures::write(dir.path(), "a.png", PixelType::Rgb8, 40, 30);
  const fs::path c = fixtures::write(dir.path(), "c.jpg", PixelType::Rgb8, 40, 30);
  const std::string out = (dir.path() / "out").string();
  const BatchRun r = run_batch({{a.string(), out}, {(dir.path() / "missing.png").string(), out}, {c.string(), out}},
                          options("original"));

  ASSERT_EQ(r.result.results.size(), 3u);
  EXPECT_FALSE(r.result.success);
  EXPECT_EQ(r.result.message, "批量压缩完成: 成功 2, 失败 1");

  const CompressResult& missing = r.result.results[1];
  EXPECT_FALSE(missing.success);
  EXPECT_THAT(missing.message, StartsWith("无法打开图片: "));
  EXPECT_EQ(missing.original_size, 0u);
  EXPECT_EQ(missing.compressed_size, 0u);
  EXPECT_EQ(missing.output_path, "");

  // Results keep item order: the first is the PNG, the third the JPEG.
  for (const std::size_t i : {0u, 2u}) {
    const CompressResult& ok = r.result.results[i];
    ASSERT_TRUE(ok.success) << ok.message;
    EXPECT_EQ(ok.message, "压缩成功");
    EXPECT_EQ(ok.original_size, fs::file_size(i == 0 ? a : c));
    EXPECT_EQ(ok.compressed_size, fs::file_size(ok.output_path));
    EXPECT_EQ(fs::path(ok.output_path).parent_path(), out);
  }
  EXPECT_THAT(r.result.results[0].output_path, testing::MatchesRegex(".*/a_[0-9]{8}_[0-9]{6}_Q80_original\\.png"));
  EXPECT_THAT(r.result.results[2].output_path, testing::MatchesRegex(".*/c_[0-9]{8}_[0-9]{6}_Q80_original\\.jpg"));

  // The start line, then two lines for each item that got as far as naming
  // its output (a missing file fails at the decode, before them).
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0], "开始批量压缩 3 个文件");
  const std::string using_line = "[DEBUG] 使用输出路径: \"" + out + "\"";
  EXPECT_EQ(std::ranges::count(lines, using_line), 2);
  for (const std::size_t i : {0u, 2u}) {
    EXPECT_EQ(std::ranges::count(lines, "[DEBUG] 最终输出路径: " + r.result.results[i].output_path), 1);
  }
}

TEST(Batch, SizeRule) {
  struct Case {
    std::uint32_t w, h;                      // the input
    std::optional<std::uint32_t> width, height;  // requested
    bool keep_ratio;
    std::uint32_t out_w, out_h;
    std::string tag;
  };
  const std::vector<Case> cases{
      {400, 300, 800, 600, true, 400, 300, "800x600"},      // keep_ratio never enlarges
      {1000, 500, 800, {}, false, 800, 500, "w800"},        // a lone side keeps the other
      {1000, 500, 800, {}, true, 800, 400, "w800"},
      {1000, 500, {}, 100, false, 1000, 100, "h100"},
      {1000, 500, {}, 100, true, 200, 100, "h100"},
      {1000, 500, 2000, 2000, false, 2000, 2000, "2000x2000"},  // stretched and enlarged
      {1000, 500, 2000, 2000, true, 1000, 500, "2000x2000"},
      {1000, 999, 500, {}, true, 500, 499, "w500"},          // 499.5 truncated
      {60, 40, {}, {}, true, 60, 40, "original"},
      {4000, 1, 100, {}, true, 100, 1, "w100"},  // a computed side keeps at least one pixel
  };
  fixtures::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.tag << " keep_ratio " << c.keep_ratio);
    const fs::path input = fixtures::write(dir.path(), "in.png", PixelType::Rgb8, c.w, c.h);
    CompressOptions o = options();
    o.width = c.width;
    o.height = c.height;
    o.keep_ratio = c.keep_ratio;
    o.overwrite = true;
    testing::internal::CaptureStdout();
    auto result = compress_image_sync(input.string(), (dir.path() / "out").string(), o);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(result) << result.error();
    EXPECT_THAT(result->output_path, testing::EndsWith("_Q80_" + c.tag + ".png"));
    auto written = decode_image(result->output_path);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->width, c.out_w);
    EXPECT_EQ(written->height, c.out_h);
  }
}

TEST(Batch, FormatRuleLowerCasesTheExtension) {
  struct Case {
    std::string input;
    std::string format;
    std::string ext;
  };
  const std::vector<Case> cases{
      {"photo.PNG", "original", "png"},  // compress_image would pick JPEG here
      {"photo.WebP", "original", "webp"},
      {"photo.Jpeg", "original", "jpg"},
      {"photo.gif", "original", "jpg"},
      {"photo.png", "JPG", "png"},  // format texts are compared exactly
      {"photo.png", "jpeg", "jpg"},
      {"photo.png", "webp", "webp"},
      {"photo.jpg", "png", "png"},
  };
  fixtures::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " as " + c.format);
    const std::string lower = [&] {
      std::string s = fs::path(c.input).extension().string().substr(1);
      std::ranges::transform(s, s.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      return s;
    }();
    const fs::path input = dir.path() / c.input;
    fixtures::write_file(input, fixtures::make(lower, PixelType::Rgb8, 20, 10));
    CompressOptions o = options(c.format);
    o.overwrite = true;
    testing::internal::CaptureStdout();
    auto result = compress_image_sync(input.string(), (dir.path() / "out").string(), o);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(fs::path(result->output_path).extension(), "." + c.ext);
    EXPECT_TRUE(decode_image(result->output_path)) << "the content matches the extension";
  }
}

TEST(Batch, FolderFromTheHomeFolderIsExpandedAsForASingleImage) {
  fixtures::TempDir dir;
  const fs::path input = fixtures::write(dir.path(), "p.png", PixelType::Rgb8, 8, 8);
  const fs::path home = dir.path() / "home";
  const char* saved_home = std::getenv("HOME");
  const std::optional<std::string> saved = saved_home ? std::optional<std::string>(saved_home) : std::nullopt;
  ::setenv("HOME", home.c_str(), 1);
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  testing::internal::CaptureStdout();
  auto result = compress_image_sync(input.string(), "~/out", options());
  const std::string out = testing::internal::GetCapturedStdout();
  fs::current_path(cwd);
  if (saved) {
    ::setenv("HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  ASSERT_TRUE(result) << result.error();
  EXPECT_THAT(result->output_path, StartsWith((home / "out" / "p_").string()));
  EXPECT_FALSE(fs::exists(dir.path() / "~"));
  EXPECT_THAT(out, HasSubstr("[DEBUG] 使用输出路径: \"" + (home / "out").string() + "\"\n"));
}

TEST(Batch, SecondRunInTheSameSecondIsRefusedUnlessOverwrite) {
  fixtures::TempDir dir;
  const fs::path input = fixtures::write(dir.path(), "p.png", PixelType::Rgb8, 16, 16);
  const std::vector<BatchCompressItem> items{{input.string(), (dir.path() / "out").string()}};
  // The names carry the second: try again should the two runs straddle one.
  for (int attempt = 0; attempt < 5; ++attempt) {
    fs::remove_all(dir.path() / "out");
    const BatchRun first = run_batch(items, options());
    ASSERT_TRUE(first.result.success) << first.result.results[0].message;
    const std::string path = first.result.results[0].output_path;
    const auto before = fs::last_write_time(path);

    const BatchRun refused = run_batch(items, options());
    if (refused.out.find(path) == std::string::npos) continue;  // the next second began
    EXPECT_FALSE(refused.result.success);
    EXPECT_EQ(refused.result.results[0].message, "输出文件已存在: " + path);
    EXPECT_EQ(refused.result.message, "批量压缩完成: 成功 0, 失败 1");
    EXPECT_EQ(fs::last_write_time(path), before);

    CompressOptions o = options();
    o.overwrite = true;
    const BatchRun replaced = run_batch(items, o);
    if (replaced.out.find(path) == std::string::npos) continue;
    ASSERT_TRUE(replaced.result.success) << replaced.result.results[0].message;
    EXPECT_EQ(replaced.result.results[0].output_path, path);
    EXPECT_EQ(files_in(dir.path() / "out").size(), 1u) << "no temporary file is left";
    return;
  }
  FAIL() << "every attempt straddled a second";
}

TEST(Batch, UncreatableFolderFailsEachItemAfterNamingIt) {
  fixtures::TempDir dir;
  const fs::path input = fixtures::write(dir.path(), "p.png", PixelType::Rgb8, 8, 8);
  fixtures::write_file(dir.path() / "file", std::vector<std::uint8_t>{1});
  const std::string folder = (dir.path() / "file" / "a\"b\\c").string();
  const BatchRun r = run_batch({{input.string(), folder}, {input.string(), folder}}, options());

  EXPECT_EQ(r.result.message, "批量压缩完成: 成功 0, 失败 2");
  for (const auto& item : r.result.results) {
    EXPECT_FALSE(item.success);
    EXPECT_EQ(item.message, "无法创建输出目录: Not a directory");
  }
  // Quoted, with the quotation mark and the backslash escaped; no final path.
  const std::string quoted = "\"" + (dir.path() / "file").string() + "/a\\\"b\\\\c\"";
  const auto lines = lines_of(r.out);
  EXPECT_EQ(std::ranges::count(lines, "[DEBUG] 使用输出路径: " + quoted), 2) << r.out;
  EXPECT_EQ(lines.size(), 3u) << r.out;
}

// Options no image can be written with: every item fails with the step's
// text, the batch replies all the same.
TEST(Batch, EncoderAndResizeFailuresAreItemResults) {
  fixtures::TempDir dir;
  const fs::path input = fixtures::write(dir.path(), "p.png", PixelType::Rgb8, 16, 16);
  struct Case {
    std::string what;
    std::string format;
    unsigned quality;
    std::optional<std::uint32_t> width, height;
    std::string message;
  };
  const std::vector<Case> cases{
      {"a target too large to allocate", "png", 80, 400000, 400000, "调整尺寸失败: "},
      {"JPEG quality 0", "jpg", 0, {}, {}, "JPEG 压缩失败: "},
      {"WebP quality above 100", "webp", 200, {}, {}, "WebP 编码失败: "},
      {"WebP side above 16383", "webp", 80, 16384, 2, "WebP 编码失败: "},
  };
  for (const Case& c : cases) {
    CompressOptions o = options(c.format);
    o.quality = static_cast<std::uint8_t>(c.quality);
    o.width = c.width;
    o.height = c.height;
    o.keep_ratio = false;
    const BatchRun r = run_batch({{input.string(), (dir.path() / "out").string()}}, o);
    ASSERT_EQ(r.result.results.size(), 1u) << c.what;
    EXPECT_FALSE(r.result.success) << c.what;
    EXPECT_THAT(r.result.results[0].message, StartsWith(c.message)) << c.what;
    EXPECT_EQ(r.result.message, "批量压缩完成: 成功 0, 失败 1") << c.what;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "out") && !fs::is_empty(dir.path() / "out")) << "nothing is left behind";
}

// Items that resolve to one output path: same stem, different folders, so
// each candidate's pixels can be told apart.
struct Meeting {
  fixtures::TempDir dir;
  std::vector<BatchCompressItem> items;
  std::vector<Image> candidates;
  fs::path out;

  explicit Meeting(int count) : out(dir.path() / "out") {
    for (int i = 0; i < count; ++i) {
      const fs::path folder = dir.path() / ("in" + std::to_string(i));
      fs::create_directory(folder);
      Image image = fixtures::gradient(400, 300, PixelType::Rgb8);
      image.pixels.data()[0] = static_cast<std::uint8_t>(i);  // one pixel tells them apart
      fixtures::write_file(folder / "photo.png", fixtures::encode("png", image));
      candidates.push_back(std::move(image));
      items.push_back({(folder / "photo.png").string(), out.string()});
    }
  }

  int candidate_of(const fs::path& written) const {
    auto image = decode_image(written);
    if (!image) return -1;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (same_pixels(*image, candidates[i])) return static_cast<int>(i);
    }
    return -1;
  }
};

TEST(Batch, ItemsMeetingAtOneFileWithoutOverwriteWriteItOnce) {
  Meeting m(48);
  const BatchRun r = run_batch(m.items, options());
  ASSERT_EQ(r.result.results.size(), m.items.size());
  // Normally all share one name; should the batch straddle a second, each
  // name is still written by exactly one item.
  std::map<std::string, std::size_t> winner;
  for (std::size_t i = 0; i < r.result.results.size(); ++i) {
    const auto& item = r.result.results[i];
    if (item.success) {
      EXPECT_TRUE(winner.emplace(item.output_path, i).second) << "two items wrote " << item.output_path;
    }
  }
  ASSERT_FALSE(winner.empty());
  for (const auto& item : r.result.results) {
    if (item.success) continue;
    ASSERT_THAT(item.message, StartsWith("输出文件已存在: "));
    EXPECT_TRUE(winner.contains(item.message.substr(std::strlen("输出文件已存在: ")))) << item.message;
  }
  EXPECT_EQ(files_in(m.out).size(), winner.size()) << "no temporary file is left";
  for (const auto& [path, i] : winner) EXPECT_EQ(m.candidate_of(path), static_cast<int>(i));
}

TEST(Batch, ItemsMeetingAtOneFileWithOverwriteLeaveOneWholeFile) {
  Meeting m(48);
  CompressOptions o = options();
  o.overwrite = true;
  const BatchRun r = run_batch(m.items, o);
  EXPECT_TRUE(r.result.success) << r.result.message;
  const auto files = files_in(m.out);
  ASSERT_GE(files.size(), 1u);
  EXPECT_LE(files.size(), 2u) << "no temporary file is left";
  for (const auto& f : files) EXPECT_GE(m.candidate_of(f), 0) << f << " is not one candidate whole";
}

// Good images among damaged, cut, empty, oversized, mislabelled and
// unreadable ones: one result each, in order, the good ones written.
TEST(Batch, BadFilesFailAloneAndTheProcessGoesOn) {
  fixtures::TempDir dir;
  const fs::path d = dir.path();
  auto put = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    fixtures::write_file(d / name, bytes);
    return (d / name).string();
  };
  const auto jpeg = fixtures::make("jpg", PixelType::Rgb8, 64, 48);
  const auto png = fixtures::make("png", PixelType::Rgba8, 64, 48);
  std::vector<std::uint8_t> noise(4096);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  auto damaged = jpeg;
  for (std::size_t i = 200; i < damaged.size(); i += 7) damaged[i] ^= 0x5A;
  const std::string ppm_bomb = "P6 100000 100000 255\n";
  std::vector<std::uint8_t> bomb(ppm_bomb.begin(), ppm_bomb.end());
  bomb.resize(bomb.size() + 64);
  fs::create_directory(d / "folder.png");

  struct Item {
    std::string path;
    bool good;
  };
  const std::vector<Item> inputs{
      {put("good1.jpg", jpeg), true},
      {put("noise.jpg", noise), false},
      {put("cut.jpg", {jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2)}), false},
      {put("good2.png", png), true},
      {put("empty.png", {}), false},
      {put("bomb.ppm", bomb), false},
      {put("png-inside.jpg", png), false},
      {put("text.txt", {'h', 'i'}), false},
      {(d / "folder.png").string(), false},
      {put("cut.png", {png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() - 20)}), false},
      {put("damaged.jpg", damaged), true},  // may decode with grey blocks; must not crash either way
      {put("good3.webp", fixtures::make("webp", PixelType::Rgba8, 64, 48)), true},
  };
  std::vector<BatchCompressItem> items;
  for (const auto& in : inputs) items.push_back({in.path, (d / "out").string()});
  CompressOptions o = options("jpg");
  o.width = 32;
  const BatchRun r = run_batch(items, o);

  ASSERT_EQ(r.result.results.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto& item = r.result.results[i];
    SCOPED_TRACE(inputs[i].path);
    if (inputs[i].path.ends_with("damaged.jpg")) continue;
    EXPECT_EQ(item.success, inputs[i].good) << item.message;
    if (item.success) {
      const std::string stem = fs::path(inputs[i].path).stem().string();
      EXPECT_THAT(fs::path(item.output_path).filename().string(), StartsWith(stem + "_"));
      auto written = decode_image(item.output_path);
      ASSERT_TRUE(written) << written.error();
      EXPECT_EQ(written->width, 32u);
    } else {
      EXPECT_THAT(item.message, StartsWith("无法打开图片: "));
      EXPECT_EQ(item.output_path, "");
    }
  }
}

}  // namespace
}  // namespace vantorel
