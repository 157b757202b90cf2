// The open dialog's options as the page sends them, and its answer.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantorel::shell {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for every file
};

struct OpenDialogOptions {
  std::optional<std::string> title;
  std::vector<DialogFilter> filters;
  bool multiple = false;
  bool directory = false;
  bool recursive = false;  // a picked folder joins the readable paths with everything below it
  std::optional<std::string> default_path;
};

// Reads the `options` argument of plugin:dialog|open; every field is optional.
std::expected<OpenDialogOptions, std::string> parse_open_options(const nlohmann::json& args);

// A file-name pattern matching the extension in any case: "jpg" -> "*.[jJ][pP][gG]".
std::string extension_pattern(std::string_view extension);

// The answer: null when nothing was picked, a list when `multiple`, else the one path.
nlohmann::json open_dialog_answer(const OpenDialogOptions& options, const std::vector<std::string>& picked);

}  // namespace vantorel::shell
