// batch_compress_images through the command handler: JSON in, the
// BatchCompressResult out, argument errors as the call's rejection.
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/call_command.hpp"
#include "engine/fixtures.hpp"

namespace vantorel {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using testutil::Answer;

// The batch's console lines are kept out of the test's output.
Answer call(json args) {
  // Capture and read-back come in pairs; the captured text is thrown away.
  testing::internal::CaptureStdout();
  Answer answer = testutil::call_and_wait("batch_compress_images", std::move(args));
  testing::internal::GetCapturedStdout();
  return answer;
}

// Height 10 with no width, quality 75 and webp: these produce the "_Q75_h10.webp" ending checked
// below.
json options() {
  return {{"quality", 75},    {"width", nullptr}, {"height", 10},       {"keep_ratio", false},
          {"format", "webp"}, {"suffix", ""},     {"overwrite", false}, {"resize_algorithm", "bilinear"}};
}

// One readable file and one missing file written to the same folder.
TEST(BatchCommand, RepliesOneResultPerItemInOrder) {
  fixtures::TempDir dir;
  const fs::path good = fixtures::write(dir.path(), "good.png", PixelType::Rgba8, 30, 20);
  const std::string out = (dir.path() / "out").string();
  const Answer a = call({{"items",
                          {{{"inputPath", good.string()}, {"outputPath", out}},
                           {{"inputPath", (dir.path() / "gone.png").string()}, {"outputPath", out}}}},
                         {"options", options()}});
  // ok means the call resolved, even though the top-level success is false because one item
  // failed.
  ASSERT_TRUE(a.ok) << a.payload;
  // Keys in the record's order on the wire.
  EXPECT_THAT(a.payload, testing::StartsWith(R"({"success":false,"results":[{"success":true,"message":"压缩成功",)"));
  EXPECT_THAT(a.payload, testing::EndsWith(R"(],"message":"批量压缩完成: 成功 1, 失败 1"})"));

  const json reply = json::parse(a.payload);
  ASSERT_EQ(reply["results"].size(), 2u);
  const json& ok = reply["results"][0];
  // Both sizes are checked against the files on disk.
  EXPECT_EQ(ok["original_size"], fs::file_size(good));
  EXPECT_EQ(ok["compressed_size"], fs::file_size(ok["output_path"].get<std::string>()));
  EXPECT_THAT(ok["output_path"].get<std::string>(), testing::EndsWith("_Q75_h10.webp"));
  const json& failed = reply["results"][1];
  EXPECT_EQ(failed["success"], false);
  EXPECT_THAT(failed["message"].get<std::string>(), testing::StartsWith("无法打开图片: "));
  // A failed item reports zero sizes and an empty output path.
  EXPECT_EQ(failed["original_size"], 0);
  EXPECT_EQ(failed["compressed_size"], 0);
  EXPECT_EQ(failed["output_path"], "");
}

// An object in place of the items list, an item missing outputPath, and no options at all: each
// call is rejected with text naming the argument that failed.
TEST(BatchCommand, ArgumentsThatCannotBeReadRejectTheCall) {
  const json item = {{"inputPath", "a.png"}, {"outputPath", ""}};
  struct Case {
    json args;
    std::string error;
  };
  const std::vector<Case> cases{
      {{{"items", item}, {"options", options()}},
       "invalid args `items` for command `batch_compress_images`: invalid type: map, expected a sequence"},
      {{{"items", json::array({{{"inputPath", "a.png"}}})}, {"options", options()}},
       "invalid args `items` for command `batch_compress_images`: missing field `outputPath`"},
      {{{"items", json::array({item})}},
       "invalid args `options` for command `batch_compress_images`: "
       "command batch_compress_images missing required key options"},
  };
  for (const Case& c : cases) {
    const Answer a = call(c.args);
    EXPECT_FALSE(a.ok) << c.args.dump();
    EXPECT_EQ(a.payload, c.error) << c.args.dump();
  }
}

}  // namespace
}  // namespace vantorel
