// The batch: results in item order whatever fails, its own size, format and
// folder rules, the console lines, and items that meet at one output file.
#include "engine/batch.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/ascii.hpp"
#include "engine/decode.hpp"
#include "engine/fixtures.hpp"
#include "engine/output_paths.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// These are the base options every test starts from. Quality 80 shows up as "_Q80_" in the output
// names.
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
// The result is built inside the braces before capture ends, so every console line the batch
// prints lands in out.
BatchRun run_batch(const std::vector<BatchCompressItem>& items, const CompressOptions& o) {
  testing::internal::CaptureStdout();
  BatchRun r{batch_compress_images(items, o), {}};
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

// Each newline-ended piece becomes one line. A tail without a final newline is not returned, and
// the EXPECT flags it; empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "output does not end with a line break";
  return lines;
}

// memcmp runs only after width, height and type compare equal, so byte_size() covers both images
// alike.
bool same_pixels(const Image& a, const Image& b) {
  return a.width == b.width && a.height == b.height && a.type == b.type &&
         std::memcmp(a.pixels.data(), b.pixels.data(), a.byte_size()) == 0;
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
  return files;
}

// Names made while this lives carry one fixed time stamp, so that runs can
// be made to meet at one name however long they take.
struct FixedTime {
  // The constructor pins the time used by generated names; the destructor releases it. Copying is
  // deleted so the release runs once.
  FixedTime() { fix_timestamp_time(std::time_t{1735723800}); }
  ~FixedTime() { fix_timestamp_time(std::nullopt); }
  FixedTime(const FixedTime&) = delete;
  FixedTime& operator=(const FixedTime&) = delete;
};

// Runs `body` with the working folder set to `folder`.
template <typename Body>
void in_folder(const fs::path& folder, Body body) {
  const fs::path cwd = fs::current_path();
  fs::current_path(folder);
  // Relative item paths given to body resolve against folder while it runs.
  body();
  fs::current_path(cwd);
}

// This prefix of the message for an output file that already exists is followed by the full path.
constexpr std::string_view kExists = "输出文件已存在: ";

// An empty batch counts as a success with no results and prints only the start line with a count
// of 0.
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
  // An item that fails to decode reports zero sizes and no output path.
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
  // An output name is the stem, an eight- and a six-digit stamp, Q and the quality, a size tag
  // ("original" when no size is asked), and the extension; under the "original" format the input's
  // extension is kept.
  EXPECT_THAT(r.result.results[0].output_path, testing::MatchesRegex(".*/a_[0-9]{8}_[0-9]{6}_Q80_original\\.png"));
  EXPECT_THAT(r.result.results[2].output_path, testing::MatchesRegex(".*/c_[0-9]{8}_[0-9]{6}_Q80_original\\.jpg"));

  // The start line, then two lines for each item that got as far as naming
  // its output (a missing file fails at the decode, before them).
  const auto lines = lines_of(r.out);
  // Five lines: one start line, plus two lines for each of the two decoded items.
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0], "开始批量压缩 3 个文件");
  const std::string using_line = "[DEBUG] 使用输出路径: \"" + out + "\"";
  EXPECT_EQ(std::ranges::count(lines, using_line), 2);
  for (const std::size_t i : {0u, 2u}) {
    EXPECT_EQ(std::ranges::count(lines, "[DEBUG] 最终输出路径: " + r.result.results[i].output_path), 1);
  }
}

// Worked cases from the table: 1000x500 with width 800 keeping the ratio gets height 500*800/1000
// = 400. Height 100 gets width 1000*100/500 = 200. For 1000x999 at width 500 the height is 499.5,
// truncated to 499, and 4000x1 at width 100 would give 0.025 but keeps 1. With both sides given
// and keep_ratio, the image is never enlarged.
TEST(Batch, SizeRule) {
  struct Case {
    std::uint32_t w, h;                          // the input
    std::optional<std::uint32_t> width, height;  // requested
    bool keep_ratio;
    std::uint32_t out_w, out_h;
    std::string tag;
  };
  const std::vector<Case> cases{
      {400, 300, 800, 600, true, 400, 300, "800x600"},  // keep_ratio never enlarges
      {1000, 500, 800, {}, false, 800, 500, "w800"},    // a lone side keeps the other
      {1000, 500, 800, {}, true, 800, 400, "w800"},
      {1000, 500, {}, 100, false, 1000, 100, "h100"},
      {1000, 500, {}, 100, true, 200, 100, "h100"},
      {1000, 500, 2000, 2000, false, 2000, 2000, "2000x2000"},  // stretched and enlarged
      {1000, 500, 2000, 2000, true, 1000, 500, "2000x2000"},
      {1000, 999, 500, {}, true, 500, 499, "w500"},  // 499.5 truncated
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
    // Several cases share a tag and write to the same folder within the same second, so they would
    // meet at one name without overwrite.
    o.overwrite = true;
    testing::internal::CaptureStdout();
    auto result = compress_image_sync(input.string(), (dir.path() / "out").string(), o);
    // The captured debug lines are dropped; only the result is checked.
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
      {"photo.WebP", "original", "webp"}, {"photo.Jpeg", "original", "jpg"}, {"photo.gif", "original", "jpg"},
      {"photo.png", "JPG", "png"},  // format texts are compared exactly
      {"photo.png", "jpeg", "jpg"},       {"photo.png", "webp", "webp"},     {"photo.jpg", "png", "png"},
  };
  fixtures::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " as " + c.format);
    // The lower-cased extension without its dot ("photo.Jpeg" gives "jpeg") picks the fixture
    // encoder, so the file's content matches its name.
    const std::string lower = ascii_lowercase(fs::path(c.input).extension().string().substr(1));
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

// "~/out" must be expanded with HOME. The working folder is moved into the temporary folder so
// that a literal "~" folder, if one were made, would show up in the check below.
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

TEST(Batch, ASecondRunAtTheSameNamesIsRefusedUnlessOverwrite) {
  const FixedTime fixed;
  fixtures::TempDir dir;
  const fs::path input = fixtures::write(dir.path(), "p.png", PixelType::Rgb8, 16, 16);
  const std::vector<BatchCompressItem> items{{input.string(), (dir.path() / "out").string()}};
  const BatchRun first = run_batch(items, options());
  ASSERT_TRUE(first.result.success) << first.result.results[0].message;
  const std::string path = first.result.results[0].output_path;
  EXPECT_EQ(fs::path(path).filename(), "p_" + timestamp_now() + "_Q80_original.png");
  // The write time taken here shows later that the refused run left the file untouched.
  const auto before = fs::last_write_time(path);

  const BatchRun refused = run_batch(items, options());
  EXPECT_FALSE(refused.result.success);
  EXPECT_EQ(refused.result.results[0].message, std::string(kExists) + path);
  EXPECT_EQ(refused.result.message, "批量压缩完成: 成功 0, 失败 1");
  EXPECT_EQ(fs::last_write_time(path), before);

  CompressOptions o = options();
  o.overwrite = true;
  // With width 8 the tag becomes "w8", so this run writes a second name; the run after it, without
  // a width, replaces the first file in place.
  o.width = 8;  // the same name, other contents
  o.height = {};
  const BatchRun replaced = run_batch(items, o);
  ASSERT_TRUE(replaced.result.success) << replaced.result.results[0].message;
  EXPECT_THAT(replaced.result.results[0].output_path, testing::EndsWith("_Q80_w8.png"));
  o.width = {};
  const BatchRun replaced_same = run_batch(items, o);
  ASSERT_TRUE(replaced_same.result.success) << replaced_same.result.results[0].message;
  EXPECT_EQ(replaced_same.result.results[0].output_path, path);
  EXPECT_EQ(files_in(dir.path() / "out").size(), 2u) << "one file per name, no temporary file";
}

// The output folder lies below a regular file, so creating it fails with "Not a directory" for
// both items. Its name holds a quotation mark and a backslash to test how the console line escapes
// them. Three lines: the start line plus one path line per item, and no final-path line.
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
  // The cases fail at different steps: allocating a 400000x400000 resize target, JPEG at quality
  // 0, WebP above quality 100, and a WebP side of 16384, one over the 16383 limit the case names.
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
  // The output folder may be missing or empty, but no partial file may remain in it.
  EXPECT_FALSE(fs::exists(dir.path() / "out") && !fs::is_empty(dir.path() / "out")) << "nothing is left behind";
}

// Items that resolve to one output path: same stem, different folders, so
// each candidate's pixels can be told apart.
struct Meeting {
  fixtures::TempDir dir;
  std::vector<BatchCompressItem> items;
  std::vector<Image> candidates;
  fs::path out;

  // Every item has its own folder inN holding photo.png, so all meet at one output name. The first
  // byte is set to i, and with 24 items below 256 every candidate differs; PNG is lossless, so a
  // decoded output matches exactly one candidate.
  explicit Meeting(int count) : out(dir.path() / "out") {
    for (int i = 0; i < count; ++i) {
      const fs::path folder = dir.path() / ("in" + std::to_string(i));
      fs::create_directory(folder);
      Image image = fixtures::gradient(96, 72, PixelType::Rgb8);
      image.pixels.data()[0] = static_cast<std::uint8_t>(i);  // one pixel tells them apart
      fixtures::write_file(folder / "photo.png", fixtures::encode("png", image));
      candidates.push_back(std::move(image));
      items.push_back({(folder / "photo.png").string(), out.string()});
    }
  }

  // Returns the index of the candidate whose pixels equal the written file, or -1 if it does not
  // decode or matches none.
  int candidate_of(const fs::path& written) const {
    auto image = decode_image(written);
    if (!image) return -1;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (same_pixels(*image, candidates[i])) return static_cast<int>(i);
    }
    return -1;
  }
};

// However many items meet at one name, with or without overwrite, one of
// them writes the file and every other fails as for a file that was there
// before; with overwrite a file from before the batch is replaced.
TEST(Batch, ItemsMeetingAtOneFileWriteItOnce) {
  const FixedTime fixed;
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "overwrite" : "no overwrite");
    Meeting m(24);
    CompressOptions o = options();
    o.overwrite = overwrite;
    // The expected name is taken under the pinned time, so it equals the name every item resolves
    // to.
    const fs::path name = m.out / ("photo_" + timestamp_now() + "_Q80_original.png");
    if (overwrite) {
      fs::create_directory(m.out);
      // With overwrite, a 4x4 file already holds the name; the check on the winner's pixels below
      // shows it was replaced as a whole.
      fixtures::write(m.out, name.filename().string(), PixelType::Rgb8, 4, 4);
    }

    const BatchRun r = run_batch(m.items, o);
    ASSERT_EQ(r.result.results.size(), m.items.size());
    std::vector<std::size_t> winners;
    for (std::size_t i = 0; i < r.result.results.size(); ++i) {
      const auto& item = r.result.results[i];
      if (item.success) {
        winners.push_back(i);
        EXPECT_EQ(item.output_path, name.string());
      } else {
        EXPECT_EQ(item.message, std::string(kExists) + name.string());
      }
    }
    ASSERT_EQ(winners.size(), 1u);
    // With 24 items, one succeeds and 23 fail.
    EXPECT_EQ(r.result.message, "批量压缩完成: 成功 1, 失败 23");
    EXPECT_EQ(files_in(m.out), std::vector<fs::path>{name}) << "one file, no temporary file";
    EXPECT_EQ(m.candidate_of(name), static_cast<int>(winners[0])) << "the file is the winner's, whole";
  }
}

// Photos of one name from different folders meet at one output name, also
// when their output folder is spelled differently ("out", "./out", a
// symbolic link to it).
TEST(Batch, OneOutputFolderSpelledThreeWaysIsStillOneFolder) {
  const FixedTime fixed;
  fixtures::TempDir dir;
  const fs::path& d = dir.path();
  for (const char* folder : {"a", "b", "out"}) fs::create_directory(d / folder);
  // The link's target is the relative "out", so "link" names the same folder as "out" and "./out".
  fs::create_directory_symlink("out", d / "link");
  std::vector<Image> pixels;
  for (const char* path : {"a/photo.jpg", "b/photo.jpg", "b/photo.png"}) {
    Image image = fixtures::gradient(64, 48, PixelType::Rgb8);
    // Byte 1 is set to 0, 50 and 100 to tell the three apart. The stored pixels are decoded back
    // from the written input, so the JPEG losses are part of what the PNG output must equal.
    image.pixels.data()[1] = static_cast<std::uint8_t>(pixels.size() * 50);
    fixtures::write_file(d / path, fixtures::encode(fs::path(path).extension().string().substr(1), image));
    pixels.push_back(*decode_image(d / path));  // what the item writes, JPEG losses included
  }

  CompressOptions o = options("png");
  o.overwrite = true;
  const std::vector<BatchCompressItem> items{{"a/photo.jpg", "out"}, {"b/photo.jpg", "./out"}, {"b/photo.png", "link"}};
  BatchRun r;
  in_folder(d, [&] { r = run_batch(items, o); });

  const std::string name = "photo_" + timestamp_now() + "_Q80_original.png";
  ASSERT_EQ(r.result.results.size(), 3u);
  std::vector<std::size_t> winners;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& item = r.result.results[i];
    // The expected path keeps the item's own spelling of its folder, such as "./out/photo_...", in
    // both the success path and the failure message.
    const std::string path = items[i].output_path + "/" + name;
    if (item.success) {
      winners.push_back(i);
      EXPECT_EQ(item.output_path, path);
    } else {
      EXPECT_EQ(item.message, std::string(kExists) + path);
    }
  }
  ASSERT_EQ(winners.size(), 1u) << "the reply says two items wrote one file";
  EXPECT_EQ(r.result.message, "批量压缩完成: 成功 1, 失败 2");
  EXPECT_EQ(files_in(d / "out"), std::vector<fs::path>{d / "out" / name});
  auto written = decode_image(d / "out" / name);
  ASSERT_TRUE(written) << written.error();
  EXPECT_TRUE(same_pixels(*written, pixels[winners[0]]));
}

// An item of the batch that reaches a name first but then fails to encode
// (a float image cannot be written as PNG without a resize) leaves the name
// to the next item.
TEST(Batch, AnItemThatFailsToEncodeDoesNotTakeItsName) {
  const FixedTime fixed;
  fixtures::TempDir dir;
  fs::create_directory(dir.path() / "in");
  const fs::path hdr = fixtures::write(dir.path() / "in", "photo.hdr", PixelType::RgbF32, 8, 8);
  const fs::path png = fixtures::write(dir.path(), "photo.png", PixelType::Rgb8, 8, 8);
  const std::string out = (dir.path() / "out").string();
  for (const bool overwrite : {false, true}) {
    fs::remove_all(out);
    CompressOptions o = options("png");
    o.overwrite = overwrite;
    // Both calls share one set of claims, so the second would see the first's name if a failed
    // encode kept it. The loop runs in both overwrite modes, and the output folder is removed
    // before each round.
    OutputClaims claims;
    testing::internal::CaptureStdout();
    auto failed = compress_image_sync(hdr.string(), out, o, claims);
    auto written = compress_image_sync(png.string(), out, o, claims);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error(), StartsWith("编码失败: "));
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->output_path, out + "/photo_" + timestamp_now() + "_Q80_original.png");
    EXPECT_EQ(files_in(out), std::vector<fs::path>{written->output_path});
  }
}

// Good images among damaged, cut, empty, oversized, mislabelled and
// unreadable ones: one result each, in order, the good ones written.
TEST(Batch, BadFilesFailAloneAndTheProcessGoesOn) {
  fixtures::TempDir dir;
  const fs::path& d = dir.path();
  auto put = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    fixtures::write_file(d / name, bytes);
    return (d / name).string();
  };
  const auto jpeg = fixtures::make("jpg", PixelType::Rgb8, 64, 48);
  const auto png = fixtures::make("png", PixelType::Rgba8, 64, 48);
  std::vector<std::uint8_t> noise(4096);
  // The noise bytes are made by a fixed multiply and shift of the index, so they are the same on
  // every run.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  auto damaged = jpeg;
  // Flipping every seventh byte from offset 200 onward keeps the JPEG header intact while damaging
  // the data after it.
  for (std::size_t i = 200; i < damaged.size(); i += 7) damaged[i] ^= 0x5A;
  // The PPM header declares 100000 by 100000 pixels but only 64 data bytes follow; decoding it
  // must fail, not allocate.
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
  items.reserve(inputs.size());
  for (const auto& in : inputs) items.push_back({in.path, (d / "out").string()});
  CompressOptions o = options("jpg");
  o.width = 32;
  const BatchRun r = run_batch(items, o);

  ASSERT_EQ(r.result.results.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto& item = r.result.results[i];
    SCOPED_TRACE(inputs[i].path);
    // The damaged JPEG may decode or not, so its outcome is not checked; it only has to leave the
    // batch running.
    if (inputs[i].path.ends_with("damaged.jpg")) continue;
    EXPECT_EQ(item.success, inputs[i].good) << item.message;
    if (item.success) {
      const std::string stem = fs::path(inputs[i].path).stem().string();
      EXPECT_THAT(fs::path(item.output_path).filename().string(), StartsWith(stem + "_"));
      auto written = decode_image(item.output_path);
      ASSERT_TRUE(written) << written.error();
      // Every good item is written at width 32, as o.width asks.
      EXPECT_EQ(written->width, 32u);
    } else {
      EXPECT_THAT(item.message, StartsWith("无法打开图片: "));
      EXPECT_EQ(item.output_path, "");
    }
  }
}

}  // namespace
}  // namespace vantorel
