#include "shell/core/call_args.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace vantorel::shell {
namespace {

std::string nested(std::size_t depth, std::string_view inside = "") {
  return std::string(depth, '[') + std::string(inside) + std::string(depth, ']');
}

TEST(CallArgs, NestingIsCountedOutsideTextsOnly) {
  struct Case {
    std::string text;
    std::size_t limit;
    bool deeper;
  };
  const Case cases[] = {
      {"", 0, false},
      {"5", 0, false},
      {"{}", 0, true},
      {"{}", 1, false},
      {nested(3), 3, false},
      {nested(4), 3, true},
      {R"({"a":[1,{"b":[]}],"c":{}})", 4, false},
      {R"({"a":[1,{"b":[]}],"c":{}})", 3, true},
      {"[][][][]", 1, false},                   // siblings, not nesting
      {R"(["[[[[", "{{{{"])", 1, false},        // brackets inside texts
      {R"(["\"[[[[", "\\", [[]]])", 3, false},  // escaped quote and backslash do not end the text
      {R"(["\"[[[[", "\\", [[]]])", 2, true},
      {"]]]]" + nested(2), 2, false},  // stray closers do not lower the count below zero
      {R"(["unterminated [[[[)", 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nested_deeper_than(c.text, c.limit), c.deeper) << c.text << " limit " << c.limit;
  }
}

TEST(CallArgs, DeepArgumentsAreRefusedBeforeTheyAreBuilt) {
  const std::string refused =
      "invalid args for command `plugin:event|emit`: arrays and objects nested deeper than 256 levels";
  // A million levels: neither the scan nor anything else recurses on them.
  for (const std::string& text : {nested(kMaxArgsDepth + 1), "{\"payload\":" + nested(kMaxArgsDepth) + "}",
                                  nested(1000000), std::string(1000000, '{')}) {
    auto args = parse_call_args("plugin:event|emit", text);
    ASSERT_FALSE(args) << text.substr(0, 40);
    EXPECT_EQ(args.error(), refused);
  }
  auto deepest = parse_call_args("plugin:event|emit", "{\"payload\":" + nested(kMaxArgsDepth - 1) + "}");
  ASSERT_TRUE(deepest);
  // What the bridge does with a value next: copy it and write it out.
  const nlohmann::json copy = *deepest;
  EXPECT_EQ(copy.dump(), "{\"payload\":" + nested(kMaxArgsDepth - 1) + "}");
}

TEST(CallArgs, TextsThatAreNotJsonGiveNull) {
  for (const std::string& text : {std::string(), std::string("{"), std::string("{\"a\":1} x"),
                                  std::string("{\"outputPath\":\"/a\"}\0junk", 24), std::string("\0", 1)}) {
    auto args = parse_call_args("get_output_path", text);
    ASSERT_TRUE(args) << text;
    EXPECT_TRUE(args->is_null()) << text;
  }
  // A NUL written as an escape is an ordinary character of a text.
  EXPECT_EQ(parse_call_args("c", R"({"a":"x\u0000y"})").value().at("a").get<std::string>(), std::string("x\0y", 3));
}

TEST(CallArgs, RandomAndTruncatedTexts) {
  std::mt19937 rng(99);
  const std::string valid = R"({"items":[{"inputPath":"/a [b].png","outputPath":""}],"options":{"quality":80}})";
  static constexpr char kAlphabet[] = "[]{}\"\\,:0a \x00";
  for (int i = 0; i < 20000; ++i) {
    std::string text = valid.substr(0, rng() % (valid.size() + 1));
    for (auto k = rng() % 4; k > 0 && !text.empty(); --k) {
      text[rng() % text.size()] = kAlphabet[rng() % (sizeof(kAlphabet) - 1)];
    }
    if (rng() % 8 == 0) text += nested(rng() % 600);
    auto args = parse_call_args("batch_compress_images", text);
    if (args) {
      EXPECT_FALSE(args->is_discarded());
    }
  }
}

}  // namespace
}  // namespace vantorel::shell
