// How the commands meet the file system through the texts they are given:
// path texts the system cannot take, folders that cannot be created, a
// folder typed from the home folder, an input that shrinks while it is read,
// and sizes computed from a very long or very tall image.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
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
using namespace std::string_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

json compress_options(std::optional<std::uint32_t> width = {}, std::optional<std::uint32_t> height = {},
                      const char* format = "png") {
  return {{"quality", 80},
          {"width", width ? json(*width) : json()},
          {"height", height ? json(*height) : json()},
          {"keep_ratio", true},
          {"format", format},
          {"suffix", ""},
          {"overwrite", false},
          {"resize_algorithm", "lanczos3"}};
}

json watermark_options(const std::string& image_path = "") {
  return {{"watermark_type", image_path.empty() ? "text" : "image"},
          {"text_content", "v"},
          {"text_font", ""},
          {"text_size", 8},
          {"text_color", "#ffffff"},
          {"text_opacity", 255},
          {"image_path", image_path},
          {"image_scale", 50},
          {"image_opacity", 255},
          {"position", "center"},
          {"rotation", 0},
          {"margin", 0}};
}

// The answer with both console streams kept out of the test's output.
struct Called {
  testutil::Answer answer;
  std::string err;
};
Called call(const std::string& name, json args) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Called run{testutil::call_and_wait(name, std::move(args)), {}};
  testing::internal::GetCapturedStdout();
  run.err = testing::internal::GetCapturedStderr();
  return run;
}

// Sets an environment variable for the life of the object.
class EnvValue {
 public:
  EnvValue(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  EnvValue(const EnvValue&) = delete;
  EnvValue& operator=(const EnvValue&) = delete;
  ~EnvValue() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// A sandbox as home folder and temporary folder, with one small image in it.
class PathCommands : public testing::Test {
 protected:
  PathCommands() : home_("HOME", (dir_.path() / "home").string()), tmpdir_("TMPDIR", (dir_.path() / "tmp").string()) {}
  void SetUp() override {
    fs::create_directories(dir_.path() / "home");
    fs::create_directories(dir_.path() / "tmp");
    input_ = fixtures::write(dir_.path(), "photo.png", PixelType::Rgb8, 40, 30).string();
  }
  void TearDown() override { set_read_observer_for_testing(nullptr); }

  fs::path root() const { return dir_.path(); }
  std::string fallback() const { return (dir_.path() / "tmp" / "vantorel" / "output").string(); }

  fixtures::TempDir dir_;
  EnvValue home_;
  EnvValue tmpdir_;
  std::string input_;
};

std::string parent_of(const json& reply) {
  return fs::path(reply["output_path"].get<std::string>()).parent_path().string();
}

// An output folder that cannot be created: each command answers as it does
// for any such folder (a single output warns and falls back, a watermark
// output falls back silently, a batch item fails), with the system's cause. A NUL in the text is such a
// folder: it is never created under the part of its name before the NUL.
TEST_F(PathCommands, FoldersThatCannotBeCreated) {
  fixtures::write_file(root() / "file", std::vector<std::uint8_t>{1});
  struct Case {
    std::string folder;
    std::string cause;
  };
  const Case cases[] = {
      {(root() / "file").string(), "Not a directory"},
      {(root() / "file" / "sub").string(), "Not a directory"},
      {(root() / "cut").string() + "\0tail"s, "Invalid argument"},
      {"~/cut\0tail"s, "Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json(c.folder).dump());
    const std::string named = c.folder.starts_with("~/") ? (root() / "home").string() + c.folder.substr(1) : c.folder;
    const std::string warning = "警告: 无法创建输出目录 '" + named + "': " + c.cause + "，将使用临时目录\n";

    const Called path = call("get_output_path", {{"outputPath", c.folder}});
    ASSERT_TRUE(path.answer.ok) << path.answer.payload;
    EXPECT_EQ(path.answer.payload, json(fallback()).dump());
    EXPECT_THAT(path.err, HasSubstr(warning));

    const Called compressed =
        call("compress_image", {{"inputPath", input_}, {"outputPath", c.folder}, {"options", compress_options()}});
    ASSERT_TRUE(compressed.answer.ok) << compressed.answer.payload;
    EXPECT_EQ(parent_of(json::parse(compressed.answer.payload)), fallback());
    EXPECT_THAT(compressed.err, HasSubstr(warning));

    const Called stamped =
        call("add_watermark", {{"inputPath", input_}, {"outputPath", c.folder}, {"options", watermark_options()}});
    ASSERT_TRUE(stamped.answer.ok) << stamped.answer.payload;
    EXPECT_EQ(parent_of(json::parse(stamped.answer.payload)), fallback());
    EXPECT_EQ(stamped.err, "");

    const Called batch = call("batch_compress_images", {{"items", {{{"inputPath", input_}, {"outputPath", c.folder}}}},
                                                        {"options", compress_options()}});
    ASSERT_TRUE(batch.answer.ok) << batch.answer.payload;
    EXPECT_EQ(json::parse(batch.answer.payload)["results"][0]["message"], "无法创建输出目录: " + c.cause);
  }
  EXPECT_FALSE(fs::exists(root() / "cut"));
  EXPECT_FALSE(fs::exists(root() / "home" / "cut"));
  EXPECT_TRUE(fs::is_regular_file(root() / "file"));
}

// A fallback folder that is a symbolic link (to a folder another user could
// have made) is never written to: the commands that would fall back to it
// answer with the folder they could not use.
TEST_F(PathCommands, AFallbackFolderThatIsALinkIsRefused) {
  fs::create_directories(root() / "theirs");
  fs::create_directory_symlink(root() / "theirs", root() / "tmp" / "vantorel");
  fixtures::write_file(root() / "file", std::vector<std::uint8_t>{1});
  const std::string refused = "无法创建临时输出目录: " + (root() / "tmp" / "vantorel").string() + " is a symbolic link";

  const Called path = call("get_output_path", {{"outputPath", (root() / "file").string()}});
  EXPECT_FALSE(path.answer.ok);
  EXPECT_EQ(path.answer.payload, refused);
  const Called stamped =
      call("add_watermark", {{"inputPath", input_}, {"outputPath", ""}, {"options", watermark_options()}});
  EXPECT_FALSE(stamped.answer.ok);
  EXPECT_EQ(stamped.answer.payload, refused);
  EXPECT_TRUE(fs::is_empty(root() / "theirs"));
}

// An input path with a NUL never reads the file named by the text before the
// NUL: every command fails on it with its own text for an unreadable input.
TEST_F(PathCommands, InputPathsWithANulAreRefused) {
  fixtures::write_file(root() / "notes.txt", std::vector<std::uint8_t>(100, 'x'));
  const std::string notes = (root() / "notes.txt").string() + "\0.png"s;
  const std::string photo = input_ + "\0.png"s;
  const std::string out = (root() / "out").string();
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  const std::vector<Case> cases{
      {"get_image_info", {{"path", notes}}, "Invalid argument"},
      {"compress_image",
       {{"inputPath", photo}, {"outputPath", out}, {"options", compress_options()}},
       "无法读取文件: Invalid argument"},
      {"add_watermark",
       {{"inputPath", photo}, {"outputPath", out}, {"options", watermark_options()}},
       "无法打开图片: Invalid argument"},
      {"add_watermark",
       {{"inputPath", input_}, {"outputPath", out}, {"options", watermark_options(photo)}},
       "无法打开水印图片: Invalid argument"},
      {"compress_with_watermark",
       {{"inputPath", photo},
        {"outputPath", out},
        {"compressOptions", compress_options()},
        {"watermarkOptions", watermark_options()}},
       "无法读取文件: Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const Called run = call(c.command, c.args);
    EXPECT_FALSE(run.answer.ok);
    EXPECT_EQ(run.answer.payload, c.error);
  }

  const Called batch =
      call("batch_compress_images",
           {{"items", {{{"inputPath", photo}, {"outputPath", out}}, {{"inputPath", input_}, {"outputPath", out}}}},
            {"options", compress_options()}});
  ASSERT_TRUE(batch.answer.ok) << batch.answer.payload;
  const json results = json::parse(batch.answer.payload)["results"];
  EXPECT_EQ(results[0]["message"], "无法打开图片: Invalid argument");
  EXPECT_EQ(results[1]["success"], true) << "the other item goes on";
}

TEST_F(PathCommands, BatchFolderFromTheHomeFolderIsTheOneTheFolderChipOpens) {
  const Called chip = call("get_output_path", {{"outputPath", "~/Compressed"}});
  ASSERT_TRUE(chip.answer.ok) << chip.answer.payload;
  const std::string folder = json::parse(chip.answer.payload);
  EXPECT_EQ(folder, (root() / "home" / "Compressed").string());

  const Called batch =
      call("batch_compress_images",
           {{"items", {{{"inputPath", input_}, {"outputPath", "~/Compressed"}}}}, {"options", compress_options()}});
  ASSERT_TRUE(batch.answer.ok) << batch.answer.payload;
  const json item = json::parse(batch.answer.payload)["results"][0];
  ASSERT_EQ(item["success"], true) << item["message"];
  EXPECT_EQ(parent_of(item), folder);
  EXPECT_TRUE(fs::is_regular_file(item["output_path"].get<std::string>()));
}

// ---- An input that becomes shorter while it is read ----

// The file to cut, how many bytes must have been read first, and its new
// length.
struct Shrink {
  std::string path;
  std::size_t after = 0;
  off_t length = 0;
  bool done = false;
};
Shrink shrink;

void shrink_while_read(const fs::path& path, std::uint64_t offset, std::size_t) {
  // Only this file's reader writes `shrink.done`: other items of a batch
  // read their own files on other threads.
  if (path != shrink.path || shrink.done || offset < shrink.after) return;
  shrink.done = true;
  ASSERT_EQ(::truncate(path.c_str(), shrink.length), 0);
}

// The file is cut while it is read (before its first byte, or after a piece
// of it): the item fails with the reading error, nothing is decoded from the
// bytes that were there, and the other items of a batch go on.
TEST_F(PathCommands, AnInputThatShrinksWhileItIsReadFailsAlone) {
  constexpr std::uint32_t kWidth = 2048, kHeight = 1536;  // 3 MiB of grey samples: several read pieces
  set_read_observer_for_testing(shrink_while_read);
  struct Case {
    std::size_t after;
    off_t length;
  };
  const std::string path = fixtures::write(root(), "large.pgm", PixelType::Gray8, kWidth, kHeight).string();
  const auto size = fs::file_size(path);
  const std::string out = (root() / "out").string();
  json options = compress_options(64, {});
  options["overwrite"] = true;
  for (const Case& c : {Case{0, 0}, Case{0, 1000}, Case{1, 2'000'000}, Case{1, 3'000'000}}) {
    SCOPED_TRACE(testing::Message() << "cut to " << c.length << " after " << c.after << " bytes");
    const auto arm = [&] {
      fixtures::write(root(), "large.pgm", PixelType::Gray8, kWidth, kHeight);
      shrink = {path, c.after, c.length, false};
    };
    const std::string lead = "无法打开图片: the file ended after ";
    const std::string tail = " of its " + std::to_string(size) + " bytes while it was read";

    arm();
    const Called info = call("get_image_info", {{"path", path}});
    ASSERT_TRUE(info.answer.ok) << info.answer.payload;
    EXPECT_EQ(info.answer.payload, "{\"height\":null,\"path\":" + json(path).dump() +
                                       ",\"size\":" + std::to_string(size) + ",\"width\":null}");
    EXPECT_TRUE(shrink.done);

    arm();
    const Called one = call("compress_image", {{"inputPath", path}, {"outputPath", out}, {"options", options}});
    EXPECT_FALSE(one.answer.ok);
    EXPECT_THAT(one.answer.payload, StartsWith(lead));
    EXPECT_THAT(one.answer.payload, testing::EndsWith(tail));

    arm();
    const Called batch =
        call("batch_compress_images",
             {{"items", {{{"inputPath", path}, {"outputPath", out}}, {{"inputPath", input_}, {"outputPath", out}}}},
              {"options", options}});
    ASSERT_TRUE(batch.answer.ok) << batch.answer.payload;
    const json results = json::parse(batch.answer.payload)["results"];
    EXPECT_EQ(results[0]["success"], false);
    EXPECT_THAT(results[0]["message"].get<std::string>(), StartsWith(lead));
    EXPECT_EQ(results[1]["success"], true) << results[1]["message"];
  }
}

// A side computed by the ratio is at least one pixel: a long thin image
// keeps a row (or column) instead of ending in an encoder's refusal of an
// empty image.
TEST_F(PathCommands, AComputedSideIsAtLeastOnePixel) {
  const std::string wide = fixtures::write(root(), "wide.png", PixelType::Rgb8, 4000, 1).string();
  const std::string tall = fixtures::write(root(), "tall.png", PixelType::Rgb8, 1, 4000).string();
  const std::string out = (root() / "out").string();
  struct Case {
    std::string input;
    json options;
    std::uint32_t width, height;
  };
  const Case cases[] = {
      {wide, compress_options(100, {}, "jpg"), 100, 1},
      {tall, compress_options({}, 100, "jpg"), 1, 100},
      {wide, compress_options(100, 100, "jpg"), 100, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.dump());
    const Called one = call("compress_image", {{"inputPath", c.input}, {"outputPath", out}, {"options", c.options}});
    ASSERT_TRUE(one.answer.ok) << one.answer.payload;
    json options = c.options;
    options["overwrite"] = true;
    const Called batch = call("batch_compress_images",
                              {{"items", {{{"inputPath", c.input}, {"outputPath", out}}}}, {"options", options}});
    ASSERT_TRUE(batch.answer.ok) << batch.answer.payload;
    const json item = json::parse(batch.answer.payload)["results"][0];
    ASSERT_EQ(item["success"], true) << item["message"];
    for (const json& reply : {json::parse(one.answer.payload), item}) {
      auto written = decode_image(reply["output_path"].get<std::string>());
      ASSERT_TRUE(written) << written.error();
      EXPECT_EQ(written->width, c.width);
      EXPECT_EQ(written->height, c.height);
    }
  }
}

}  // namespace
}  // namespace vantorel
