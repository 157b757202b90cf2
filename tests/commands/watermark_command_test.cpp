// add_watermark and compress_with_watermark through the command handler.
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "commands/call_command.hpp"
#include "engine/watermark_encode.hpp"

namespace vantorel {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using testutil::Answer;

// Every test goes through this one helper, so the command name and its JSON arguments reach the
// handler the same way each time. The returned Answer carries ok and the raw payload text, which
// the tests read either as an error message or as JSON.
Answer call(std::string name, json args) { return testutil::call_and_wait(std::move(name), std::move(args)); }

// A complete watermark record with all twelve fields present. The refusal test erases "margin"
// from a copy of it, so each field here counts as required input.
json watermark_options() {
  return {{"watermark_type", "text"}, {"text_content", "vantorel"}, {"text_font", "Arial"}, {"text_size", 16},
          {"text_color", "#ff0000"},  {"text_opacity", 255},        {"image_path", ""},     {"image_scale", 100},
          {"image_opacity", 255},     {"position", "center"},       {"rotation", 0},        {"margin", 3}};
}

// The output name fragment checked in the compress test, "_Q80_w50_watermarked_", comes from
// quality 80 and width 50. Changing either value means changing that expected text too.
json compress_options() {
  return {{"quality", 80},   {"width", 50},  {"height", nullptr},  {"keep_ratio", true},
          {"format", "png"}, {"suffix", ""}, {"overwrite", false}, {"resize_algorithm", "lanczos3"}};
}

class WatermarkCommandCall : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs of the test binary in one TempDir from sharing a
    // folder. remove_all then clears anything left behind by an earlier run before the folder is
    // recreated.
    root_ = fs::path(testing::TempDir()) / ("wm-cmd-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    input_ = root_ / "photo.png";
    auto img = Image::create(80, 60, PixelType::Rgba8);
    ASSERT_TRUE(img);
    // Each byte gets i*7 truncated to eight bits, so the pixels vary instead of being flat. For
    // example, byte 37 gets 259, which wraps to 3.
    for (std::size_t i = 0; i < img->pixels.size(); ++i) img->pixels.data()[i] = static_cast<std::uint8_t>(i * 7);
    // A fatal assertion inside SetUp stops the test body from running, so no test ever starts
    // without its input file.
    ASSERT_TRUE(write_watermarked(*img, OutputFormat::Png, input_));
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  fs::path input_;
};

TEST_F(WatermarkCommandCall, AddWatermarkRepliesItsRecord) {
  const auto out = root_ / "out";
  const Answer a =
      call("add_watermark",
           {{"inputPath", input_.string()}, {"outputPath", out.string()}, {"options", watermark_options()}});
  ASSERT_TRUE(a.ok) << a.payload;
  // The key order is checked on the raw text because nlohmann::json keeps object keys sorted once
  // parsed. That means the order success, message, output_path can only be seen before parsing.
  EXPECT_LT(a.payload.find("\"success\""), a.payload.find("\"message\""));
  EXPECT_LT(a.payload.find("\"message\""), a.payload.find("\"output_path\""));
  const json reply = json::parse(a.payload);
  const std::string path = reply["output_path"];
  EXPECT_TRUE(reply["success"].get<bool>());
  // The message is a fixed prefix followed by the exact path that was written, the same one
  // reported in output_path.
  EXPECT_EQ(reply["message"], "水印已添加: " + path);
  EXPECT_EQ(fs::path(path).parent_path(), out);
  EXPECT_TRUE(fs::is_regular_file(path));
}

TEST_F(WatermarkCommandCall, CompressWithWatermarkRepliesACompressResult) {
  const auto out = root_ / "out";
  const Answer a = call("compress_with_watermark", {{"inputPath", input_.string()},
                                                    {"outputPath", out.string()},
                                                    {"compressOptions", compress_options()},
                                                    {"watermarkOptions", watermark_options()}});
  ASSERT_TRUE(a.ok) << a.payload;
  const json reply = json::parse(a.payload);
  const std::string path = reply["output_path"];
  EXPECT_TRUE(reply["success"].get<bool>());
  EXPECT_EQ(reply["message"], "水印已添加: " + path);
  // original_size must equal the size of the input on disk and compressed_size the size of the
  // written file, so both are real file sizes.
  EXPECT_EQ(reply["original_size"], fs::file_size(input_));
  EXPECT_EQ(reply["compressed_size"], fs::file_size(path));
  EXPECT_NE(path.find("_Q80_w50_watermarked_"), std::string::npos) << path;
}

TEST_F(WatermarkCommandCall, ABadWatermarkRecordIsRefusedBeforeAnythingIsWritten) {
  json incomplete = watermark_options();
  incomplete.erase("margin");
  const auto out = root_ / "out";
  const Answer a = call("compress_with_watermark", {{"inputPath", input_.string()},
                                                    {"outputPath", out.string()},
                                                    {"compressOptions", compress_options()},
                                                    {"watermarkOptions", incomplete}});
  ASSERT_FALSE(a.ok);
  // The error text names both the offending argument and the missing field, and it must match
  // exactly.
  EXPECT_EQ(a.payload, "invalid args `watermarkOptions` for command `compress_with_watermark`: missing field `margin`");
  // No output folder exists afterwards, so the record is checked before anything is created under
  // outputPath.
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace vantorel
