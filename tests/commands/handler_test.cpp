/*
 * Drives command_handler and its helpers directly. Each call carries a ReplyHandle that stores
 * whatever answer arrives, so a name the handler does not claim leaves no answer, and an argument
 * error comes back as a rejected answer with fixed text. read_arguments is checked against the
 * argument tables of the task commands: the first argument in reading order that fails decides the
 * error. TaskPool is checked for running tasks together, for surviving a throwing task, and for
 * finishing its queue before it is destroyed.
 */
#include "commands/handler.hpp"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <latch>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/arguments.hpp"
#include "commands/task_pool.hpp"

namespace vantorel {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

struct Answer {
  bool ok;
  std::string payload;
};

// One call through the handler; the answer when it came before the handler
// returned (every command that runs at once answers then).
struct CallResult {
  // Whether command_handler claimed the name.
  bool handled;
  std::optional<Answer> answer;
};

CallResult call(std::string name, CommandArgs args) {
  // Shared, so the reply lambda may outlive this call. It is read right after the handler returns,
  // so an answer that comes later from a task does not show up in the result.
  auto answer = std::make_shared<std::optional<Answer>>();
  CommandCall c{std::move(name), std::move(args), ReplyHandle([answer](bool ok, std::string payload) {
                  *answer = Answer{ok, std::move(payload)};
                })};
  const bool handled = command_handler(c);
  return {handled, *answer};
}

TEST(CommandHandler, OtherNamesAreNotHandledAndLeftUnanswered) {
  // Names that differ by case, by surrounding spaces or by one character are not claimed: only an
  // exact match is handled.
  for (const std::string name : {"", "Get_output_path", "get_output_path ", " get_output_path", "get_output_pat",
                                 "get_output_pathh", "GET_OUTPUT_PATH", "plugin:fs|read_file", "unknown"}) {
    const auto result = call(name, json::object({{"outputPath", ""}}));
    EXPECT_FALSE(result.handled) << name;
    EXPECT_FALSE(result.answer) << name;
  }
}

TEST(CommandHandler, GetOutputPathAnswersAtOnce) {
  // The quotes and space check that the reply's JSON string is escaped; removing the folder first
  // means the command has to create it.
  const fs::path folder = fs::path(testing::TempDir()) / "handler-out" / "a \"b\"";
  fs::remove_all(folder.parent_path());
  // The extra "suffix" key does not affect the reply.
  const auto result = call("get_output_path", json::object({{"outputPath", folder.string()}, {"suffix", 1}}));
  EXPECT_TRUE(result.handled);
  ASSERT_TRUE(result.answer);
  EXPECT_TRUE(result.answer->ok) << result.answer->payload;
  EXPECT_EQ(json::parse(result.answer->payload), folder.string());
  EXPECT_TRUE(fs::is_directory(folder));
  fs::remove_all(folder.parent_path());
}

TEST(CommandHandler, GetOutputPathArgumentErrors) {
  const std::string lead = "invalid args `outputPath` for command `get_output_path`: ";
  struct Case {
    CommandArgs args;
    std::string reason;
  };
  // Numbers appear in the error in their parsed form: 1e2 shows as 100.0, and an integer too large
  // for 64 bits was parsed as floating point. Key lookup is case-sensitive, input that is not an
  // object counts as a missing key, and a bytes payload has its own message.
  const std::vector<Case> cases{
      {json::object({{"outputPath", nullptr}}), "invalid type: null, expected a string"},
      {json::object({{"outputPath", 5}}), "invalid type: integer `5`, expected a string"},
      {json::parse(R"({"outputPath":1e2})"), "invalid type: floating point `100.0`, expected a string"},
      {json::parse(R"({"outputPath":123456789012345678901234567890})"),
       "invalid type: floating point `123456789012345680000000000000.0`, expected a string"},
      {json::object({{"output_path", ""}}), "command get_output_path missing required key outputPath"},
      {json::object({{"OutputPath", ""}}), "command get_output_path missing required key outputPath"},
      {json::array({""}), "command get_output_path missing required key outputPath"},
      {json("outputPath"), "command get_output_path missing required key outputPath"},
      {json(), "command get_output_path missing required key outputPath"},
      {std::vector<std::uint8_t>{'{', '}'},
       "command get_output_path expected a value for key outputPath but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    const auto result = call("get_output_path", c.args);
    EXPECT_TRUE(result.handled);
    ASSERT_TRUE(result.answer);
    EXPECT_FALSE(result.answer->ok);
    EXPECT_EQ(result.answer->payload, lead + c.reason);
  }

  // Deeply nested JSON (moved, never copied: copying a json value recurses).
  std::string deep = R"({"outputPath":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // The error names only the outer type, "sequence", without looking inside it.
  const auto result = call("get_output_path", json::parse(deep));
  ASSERT_TRUE(result.answer);
  EXPECT_EQ(result.answer->payload, lead + "invalid type: sequence, expected a string");
}

// The task commands read their arguments with read_arguments, in the order
// of their argument table; these cases use those tables.
TEST(ReadArguments, FirstArgumentInReadingOrderDecides) {
  // The reading order is inputPath, outputPath, options.
  const auto compress_image_args = [](const json& args) {
    return read_arguments(CommandArgs(args), "compress_image", Arg<std::string>{"inputPath"},
                          Arg<std::string>{"outputPath"}, Arg<CompressOptions>{"options"});
  };
  const std::string lead = "invalid args `inputPath` for command `compress_image`: ";
  EXPECT_EQ(compress_image_args(json::object({{"inputPath", 5}})).error(),
            lead + "invalid type: integer `5`, expected a string");
  // input_path does not match inputPath, so the required key counts as missing.
  EXPECT_EQ(compress_image_args(json::object({{"input_path", "a"}, {"outputPath", ""}})).error(),
            lead + "command compress_image missing required key inputPath");
  EXPECT_EQ(compress_image_args(json::object({{"inputPath", "a"}, {"outputPath", ""}})).error(),
            "invalid args `options` for command `compress_image`: command compress_image missing required key options");
  // 80.0 is rejected for a u8 even though it is a whole number.
  EXPECT_EQ(compress_image_args(json::parse(R"({"inputPath":"a","outputPath":"","options":{"quality":80.0}})")).error(),
            "invalid args `options` for command `compress_image`: invalid type: floating point `80.0`, expected u8");

  // The extra top-level "suffix" is ignored, and options without width and height still read.
  const auto read = compress_image_args(json::parse(
      R"({"inputPath":"/a.png","outputPath":"","suffix":"_x","options":)"
      R"({"quality":80,"keep_ratio":true,"format":"webp","suffix":"","overwrite":false,"resize_algorithm":""}})"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(std::get<0>(*read), "/a.png");
  EXPECT_EQ(std::get<2>(*read).format, "webp");
}

TEST(ReadArguments, BatchArguments) {
  const auto batch_args = [](const CommandArgs& args) {
    return read_arguments(args, "batch_compress_images", Arg<std::vector<BatchCompressItem>>{"items"},
                          Arg<CompressOptions>{"options"});
  };
  // Options may also be a positional array in field order.
  const json options = json::parse(R"([80,null,null,true,"jpg","",false,"bilinear"])");
  const auto empty = batch_args(json::object({{"items", json::array()}, {"options", options}}));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(std::get<0>(*empty).empty());

  // items [] reads fine, so the error comes from options: -5 is outside u32.
  EXPECT_EQ(batch_args(json::parse(R"({"items":[],"options":{"width":-5}})")).error(),
            "invalid args `options` for command `batch_compress_images`: invalid value: integer `-5`, expected u32");
  // items {} fails first, so the error in options is never reported.
  EXPECT_EQ(batch_args(json::parse(R"({"items":{},"options":{"width":-5}})")).error(),
            "invalid args `items` for command `batch_compress_images`: invalid type: map, expected a sequence");
  // An empty bytes payload fails on the first argument, items.
  EXPECT_EQ(batch_args(std::vector<std::uint8_t>{}).error(),
            "invalid args `items` for command `batch_compress_images`: command batch_compress_images expected a "
            "value for key items but the IPC call used a bytes payload");
}

TEST(TaskPool, SharedPoolRunsSeveralCallsAtOnce) {
  TaskPool& pool = TaskPool::shared();
  // The shared pool has at least 4 workers.
  EXPECT_GE(pool.size(), 4u);
  // Each task waits until all have started: they only end if they run
  // together (otherwise the test hangs, and its time limit fails it).
  constexpr int kTasks = 4;
  std::latch started(kTasks);
  std::vector<std::future<void>> together;
  for (int i = 0; i < kTasks; ++i) {
    auto done = std::make_shared<std::promise<void>>();
    together.push_back(done->get_future());
    pool.spawn([&started, done] {
      started.arrive_and_wait();
      done->set_value();
    });
  }
  for (auto& f : together) f.get();
}

TEST(TaskPool, AThrowingTaskLeavesItsWorkerRunning) {
  // A single worker, so the second task runs only if that worker survived the throw.
  TaskPool pool(1);
  std::promise<void> ran;
  pool.spawn([] { throw std::runtime_error("boom"); });
  pool.spawn([&ran] { ran.set_value(); });
  ran.get_future().get();  // a worker lost to the throw would hang here
}

TEST(TaskPool, StoppingRunsTheQueuedTasksFirst) {
  std::atomic<int> count{0};
  {
    // Leaving this scope destroys the pool, which runs all 100 queued tasks before it returns.
    TaskPool pool(2);
    for (int i = 0; i < 100; ++i) pool.spawn([&count] { count.fetch_add(1); });
  }
  EXPECT_EQ(count.load(), 100);
}

}  // namespace
}  // namespace vantorel
