/*
 * Pulls typed arguments out of a command's JSON argument object. Each reader first goes through
 * required_arg, which returns a pointer into `args` that is valid only while `args` lives. It then
 * checks the type, and any failure is wrapped by invalid_args so the message names both the
 * command and the key.
 */
#include "shell/core/plugin_args.hpp"

#include <limits>

#include "commands/arguments.hpp"
#include "commands/records.hpp"
#include "messages.hpp"

namespace vantorel::shell {

std::expected<const nlohmann::json*, std::string> required_arg(const nlohmann::json& args, std::string_view command,
                                                               std::string_view key) {
  // An args value that is not an object counts as a missing key.
  if (args.is_object()) {
    const auto it = args.find(key);
    // A key present with value null is returned; the caller decides what null means.
    if (it != args.end()) return &*it;
  }
  return std::unexpected(invalid_args(command, key, msg::fill(msg::kMissingKey, command, key)));
}

std::expected<std::string, std::string> string_arg(const nlohmann::json& args, std::string_view command,
                                                   std::string_view key) {
  auto value = required_arg(args, command, key);
  if (!value) return std::unexpected(value.error());
  // The conversion and its reason text come from read_record; only the command and key wrapping is
  // added here.
  auto text = read_record<std::string>(**value);
  if (!text) return std::unexpected(invalid_args(command, key, text.error()));
  return text;
}

std::expected<std::uint32_t, std::string> u32_arg(const nlohmann::json& args, std::string_view command,
                                                  std::string_view key) {
  auto value = required_arg(args, command, key);
  if (!value) return std::unexpected(value.error());
  const nlohmann::json& v = **value;
  // Parsed non-negative integers are stored unsigned, so this takes 7 or 4294967295, while
  // 4294967296 falls through.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  }
  // Signed integers in range are accepted too; -1 is in neither range.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0 &&
      v.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(v.get<std::int64_t>());
  }
  // An integer out of range gets the invalid-value message. Any other type, including 3.0 or "3",
  // gets the invalid-type message.
  if (v.is_number_integer() || v.is_number_unsigned()) {
    return std::unexpected(
        invalid_args(command, key, msg::fill(msg::kInvalidValue, describe_json_value(v), msg::kExpectU32)));
  }
  return std::unexpected(
      invalid_args(command, key, msg::fill(msg::kInvalidType, describe_json_value(v), msg::kExpectU32)));
}

std::expected<std::vector<std::string>, std::string> string_list_arg(const nlohmann::json& args,
                                                                     std::string_view command, std::string_view key) {
  auto value = required_arg(args, command, key);
  if (!value) return std::unexpected(value.error());
  const nlohmann::json& v = **value;
  if (!v.is_array()) {
    return std::unexpected(
        invalid_args(command, key, msg::fill(msg::kInvalidType, describe_json_value(v), msg::kExpectSequence)));
  }
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const nlohmann::json& item : v) {
    // The first non-string item fails the whole list, and the message describes that item rather
    // than the array.
    if (!item.is_string()) {
      return std::unexpected(
          invalid_args(command, key, msg::fill(msg::kInvalidType, describe_json_value(item), msg::kExpectString)));
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace vantorel::shell
