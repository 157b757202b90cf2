// compress_image and get_image_info through the command handler, JSON in and out.
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "commands/call_command.hpp"
#include "engine/decode.hpp"
#include "engine/encode.hpp"
#include "engine/encode_test_support.hpp"

namespace vantorel {
namespace {

using nlohmann::json;
using namespace vantorel::testutil;

// No stdout capture here, unlike the batch test.
Answer call(std::string name, json args) { return call_and_wait(std::move(name), std::move(args)); }

json options(json width, json height, const char* format) {
  return {{"quality", 80},    {"width", width}, {"height", height},   {"keep_ratio", true},
          {"format", format}, {"suffix", "_c"}, {"overwrite", false}, {"resize_algorithm", "lanczos3"}};
}

TEST(CompressCommand, RepliesTheResultRecordAsJson) {
  TempDir dir;
  const auto input = (dir / "photo.png").string();
  // The input is a 120 × 80 RGB PNG.
  ASSERT_TRUE(encode_to_file(make_image(120, 80, PixelType::Rgb8), OutputFormat::Png, 0, input, Publish::Replace));
  const auto out = (dir / "out").string();

  const Answer a =
      call("compress_image", {{"inputPath", input}, {"outputPath", out}, {"options", options(60, nullptr, "jpg")}});
  ASSERT_TRUE(a.ok) << a.payload;
  const json reply = json::parse(a.payload);
  // The parsed object sorts its keys: the order on the wire is checked on the text.
  EXPECT_LT(a.payload.find("\"success\""), a.payload.find("\"message\""));
  EXPECT_LT(a.payload.find("\"compressed_size\""), a.payload.find("\"output_path\""));
  const std::string path = reply["output_path"];
  EXPECT_TRUE(reply["success"].get<bool>());
  EXPECT_EQ(reply["message"], "已保存到: " + path);
  EXPECT_EQ(reply["original_size"], std::filesystem::file_size(input));
  EXPECT_EQ(reply["compressed_size"], std::filesystem::file_size(path));
  EXPECT_TRUE(path.ends_with("_Q80_w60.jpg")) << path;
  auto written = decode_image(path);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->width, 60u);
  EXPECT_EQ(written->height, 40u);
}

TEST(CompressCommand, FailuresRejectWithTheirText) {
  TempDir dir;
  const Answer missing = call("compress_image", {{"inputPath", (dir / "none.png").string()},
                                                 {"outputPath", (dir / "out").string()},
                                                 {"options", options(nullptr, nullptr, "png")}});
  EXPECT_FALSE(missing.ok);
  // A missing input rejects the call with the read error's text.
  EXPECT_EQ(missing.payload, "无法读取文件: No such file or directory");

  // The first argument has the wrong type, so the call is rejected before the other missing
  // arguments are looked at.
  const Answer bad_args = call("compress_image", {{"inputPath", 5}});
  EXPECT_FALSE(bad_args.ok);
  EXPECT_EQ(bad_args.payload,
            "invalid args `inputPath` for command `compress_image`: invalid type: integer `5`, expected a string");
}

TEST(ImageInfoCommand, AnswersAtOnceWithNullDimensionsForUndecodableFiles) {
  TempDir dir;
  write_bytes(dir / "text.png", "plain text");
  const Answer a = call("get_image_info", {{"path", (dir / "text.png").string()}});
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(a.payload,
            "{\"height\":null,\"path\":" + json((dir / "text.png").string()).dump() + ",\"size\":10,\"width\":null}");

  const Answer missing = call("get_image_info", {{"path", (dir / "gone.png").string()}});
  // A missing file is rejected with the error text alone.
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.payload, "No such file or directory");
}

}  // namespace
}  // namespace vantorel
