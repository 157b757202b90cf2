/*
 * Checks the argument readers for plugin commands. string_arg, u32_arg and string_list_arg take
 * one key of a command's JSON args and return either the value or an error naming the key, the
 * command and the wrong JSON type. parse_open_options reads the open dialog's options the same
 * way. extension_pattern builds case-insensitive glob patterns, and open_dialog_answer shapes the
 * chosen paths into the reply.
 */
#include "shell/core/plugin_args.hpp"

#include <gtest/gtest.h>

#include "shell/core/dialog_options.hpp"

namespace vantorel::shell {
namespace {

using nlohmann::json;

TEST(PluginArgs, ErrorsUseTheShellsArgumentTexts) {
  struct Case {
    json args;
    std::string error;
  };
  const Case cases[] = {
      {json::object(), "invalid args `path` for command `read_file`: command read_file missing required key path"},
      {nullptr, "invalid args `path` for command `read_file`: command read_file missing required key path"},
      {{{"path", nullptr}}, "invalid args `path` for command `read_file`: invalid type: null, expected a string"},
      {{{"path", 5}}, "invalid args `path` for command `read_file`: invalid type: integer `5`, expected a string"},
      {{{"path", 1.5}},
       "invalid args `path` for command `read_file`: invalid type: floating point `1.5`, expected a string"},
      {{{"path", true}},
       "invalid args `path` for command `read_file`: invalid type: boolean `true`, expected a string"},
      {{{"path", json::array()}},
       "invalid args `path` for command `read_file`: invalid type: sequence, expected a string"},
      {{{"path", json::object()}}, "invalid args `path` for command `read_file`: invalid type: map, expected a string"},
  };
  for (const Case& c : cases) {
    auto read = string_arg(c.args, "read_file", "path");
    ASSERT_FALSE(read) << c.args;
    EXPECT_EQ(read.error(), c.error);
  }
  // Extra keys beside the one asked for are ignored.
  EXPECT_EQ(string_arg({{"path", "/a"}, {"extra", 1}}, "read_file", "path").value(), "/a");
}

TEST(PluginArgs, ListenerIdsAreU32) {
  // 4294967295 is the largest u32 and is accepted. -1 is refused as an out-of-range value, and "7"
  // as the wrong type.
  EXPECT_EQ(u32_arg({{"handler", 4294967295u}}, "listen", "handler").value(), 4294967295u);
  EXPECT_EQ(u32_arg({{"handler", -1}}, "listen", "handler").error(),
            "invalid args `handler` for command `listen`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(u32_arg({{"handler", "7"}}, "listen", "handler").error(),
            "invalid args `handler` for command `listen`: invalid type: string \"7\", expected u32");
  // Each list element must be a string; the error quotes the offending element.
  EXPECT_EQ(string_list_arg({{"paths", {"/a", 2}}}, "reveal_item_in_dir", "paths").error(),
            "invalid args `paths` for command `reveal_item_in_dir`: invalid type: integer `2`, expected a string");
}

TEST(OpenDialogOptions, ReadsWhatThePageSends) {
  auto files = parse_open_options(
      json::parse(R"({"options":{"multiple":true,"filters":[{"name":"Images","extensions":["jpg","png"]}]}})"));
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->multiple);
  // Options that are not sent default to false.
  EXPECT_FALSE(files->directory);
  EXPECT_FALSE(files->recursive);
  ASSERT_EQ(files->filters.size(), 1u);
  EXPECT_EQ(files->filters[0].name, "Images");
  EXPECT_EQ(files->filters[0].extensions, (std::vector<std::string>{"jpg", "png"}));

  auto folder = parse_open_options(json::parse(R"({"options":{"directory":true,"multiple":false,"recursive":true}})"));
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->directory);
  EXPECT_TRUE(folder->recursive);

  // Errors found inside the options object are reported under the `options` key of the `open`
  // command.
  EXPECT_EQ(parse_open_options(json::object()).error(),
            "invalid args `options` for command `open`: command open missing required key options");
  EXPECT_EQ(parse_open_options(json::parse(R"({"options":{"multiple":"yes"}})")).error(),
            "invalid args `options` for command `open`: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(parse_open_options(json::parse(R"({"options":{"filters":[{"name":"x","extensions":[1]}]}})")).error(),
            "invalid args `options` for command `open`: invalid type: integer `1`, expected a string");
}

TEST(OpenDialogOptions, PatternsMatchExtensionsInAnyCase) {
  // Each letter becomes a bracket holding both cases and digits stay as they are. A literal "["
  // becomes "[[]" so it matches itself, and "*" alone stays a match-all pattern.
  EXPECT_EQ(extension_pattern("jpg"), "*.[jJ][pP][gG]");
  EXPECT_EQ(extension_pattern("mp4"), "*.[mM][pP]4");
  EXPECT_EQ(extension_pattern("a[b"), "*.[aA][[][bB]");
  EXPECT_EQ(extension_pattern("*"), "*");
}

TEST(OpenDialogOptions, AnswerIsNullOneOrAList) {
  OpenDialogOptions single;
  OpenDialogOptions many;
  many.multiple = true;
  // With no paths chosen, the answer is null whatever multiple is. With one path, a single dialog
  // answers the string and a multiple dialog answers a one-element array.
  EXPECT_EQ(open_dialog_answer(single, {}), nullptr);
  EXPECT_EQ(open_dialog_answer(many, {}), nullptr);
  EXPECT_EQ(open_dialog_answer(single, {"/a"}), "/a");
  EXPECT_EQ(open_dialog_answer(many, {"/a"}), json::array({"/a"}));
}

}  // namespace
}  // namespace vantorel::shell
