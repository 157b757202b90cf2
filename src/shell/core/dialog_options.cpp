/*
 * Turns the open command's JSON options into OpenDialogOptions, builds case-blind file-name
 * patterns from filter extensions, and shapes the dialog's answer. parse_open_options reads each
 * field through small helpers that treat a missing or null member as absent. Any other wrong type
 * is rejected with an argument error that names the open command and its options key. The first
 * error found ends parsing.
 */
#include "shell/core/dialog_options.hpp"

#include "commands/arguments.hpp"
#include "commands/records.hpp"
#include "common/ascii.hpp"
#include "messages.hpp"
#include "shell/core/plugin_args.hpp"

namespace vantorel::shell {

namespace {

constexpr std::string_view kCommand = "open";
constexpr std::string_view kKey = "options";

// Every error here names the open command and the options key, whichever nested field was wrong.
std::string type_error(const nlohmann::json& found, std::string_view expected) {
  return invalid_args(kCommand, kKey, msg::fill(msg::kInvalidType, describe_json_value(found), expected));
}

// Missing or null reads as false, so every flag defaults off.
std::expected<bool, std::string> optional_bool(const nlohmann::json& obj, std::string_view field) {
  const auto it = obj.find(field);
  if (it == obj.end() || it->is_null()) return false;
  if (!it->is_boolean()) return std::unexpected(type_error(*it, msg::kExpectBool));
  return it->get<bool>();
}

std::expected<std::optional<std::string>, std::string> optional_string(const nlohmann::json& obj,
                                                                       std::string_view field) {
  const auto it = obj.find(field);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected(type_error(*it, msg::kExpectString));
  return std::optional<std::string>{it->get<std::string>()};
}

// Unlike the optional fields, null is not accepted here: an "extensions": null fails as a
// non-sequence.
std::expected<std::vector<std::string>, std::string> string_list(const nlohmann::json& value) {
  if (!value.is_array()) return std::unexpected(type_error(value, msg::kExpectSequence));
  std::vector<std::string> out;
  for (const nlohmann::json& item : value) {
    if (!item.is_string()) return std::unexpected(type_error(item, msg::kExpectString));
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

std::expected<OpenDialogOptions, std::string> parse_open_options(const nlohmann::json& args) {
  auto options = required_arg(args, kCommand, kKey);
  if (!options) return std::unexpected(options.error());
  const nlohmann::json& o = **options;
  // Null options are found by required_arg but fail here as the wrong type.
  if (!o.is_object()) return std::unexpected(type_error(o, msg::kStructOpenDialogOptions));

  OpenDialogOptions out;
  auto title = optional_string(o, "title");
  auto default_path = optional_string(o, "defaultPath");
  auto multiple = optional_bool(o, "multiple");
  auto directory = optional_bool(o, "directory");
  auto recursive = optional_bool(o, "recursive");
  // All five fields are read before any is checked. So when several are wrong, the error reported
  // follows this order, not the order in the JSON.
  if (!title) return std::unexpected(title.error());
  if (!default_path) return std::unexpected(default_path.error());
  if (!multiple) return std::unexpected(multiple.error());
  if (!directory) return std::unexpected(directory.error());
  if (!recursive) return std::unexpected(recursive.error());
  out.title = *title;
  out.default_path = *default_path;
  out.multiple = *multiple;
  out.directory = *directory;
  out.recursive = *recursive;

  // filters may be absent or null; when present it must be a list whose every entry is an object.
  if (const auto it = o.find("filters"); it != o.end() && !it->is_null()) {
    if (!it->is_array()) return std::unexpected(type_error(*it, msg::kExpectSequence));
    for (const nlohmann::json& f : *it) {
      if (!f.is_object()) return std::unexpected(type_error(f, msg::kStructDialogFilter));
      DialogFilter filter;
      auto name = optional_string(f, "name");
      if (!name) return std::unexpected(name.error());
      // A filter without a name gets an empty one; its extensions stay empty when that member is
      // absent.
      filter.name = name->value_or("");
      if (const auto ext = f.find("extensions"); ext != f.end()) {
        auto list = string_list(*ext);
        if (!list) return std::unexpected(list.error());
        filter.extensions = std::move(*list);
      }
      out.filters.push_back(std::move(filter));
    }
  }
  return out;
}

// Letters become bracket pairs of both cases, and glob metacharacters become one-character
// classes. Other characters are copied, so "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]".
std::string extension_pattern(std::string_view extension) {
  // A bare "*" stays "*", matching every name, not only names with a dot.
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (const char c : extension) {
    if (is_ascii_alpha(c)) {
      pattern += '[';
      pattern += ascii_lower(c);
      pattern += ascii_upper(c);
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// With multiple on, even one pick comes back as a list, ["/a"]. With it off, only the first pick
// is returned.
nlohmann::json open_dialog_answer(const OpenDialogOptions& options, const std::vector<std::string>& picked) {
  if (picked.empty()) return nullptr;
  if (options.multiple) return picked;
  return picked.front();
}

}  // namespace vantorel::shell
