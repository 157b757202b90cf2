#include "shell/core/plugin_args.hpp"

#include <limits>

#include "messages.hpp"

namespace vantorel::shell {

std::string describe_json(const nlohmann::json& value) {
  using msg::fill;
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return std::string(msg::kFoundNull);
    case nlohmann::json::value_t::boolean:
      return fill(msg::kFoundBool, value.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return fill(msg::kFoundInteger, value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fill(msg::kFoundInteger, value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fill(msg::kFoundFloat, value.get<double>());
    case nlohmann::json::value_t::string:
      return fill(msg::kFoundString, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    case nlohmann::json::value_t::array:
      return std::string(msg::kFoundSequence);
    default:
      return std::string(msg::kFoundMap);
  }
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return msg::fill(msg::kInvalidArgs, key, command, reason);
}

std::expected<const nlohmann::json*, std::string> required_arg(const nlohmann::json& args,
                                                               std::string_view command, std::string_view key) {
  if (args.is_object()) {
    const auto it = args.find(key);
    if (it != args.end()) return &*it;
  }
  return std::unexpected(invalid_args(command, key, msg::fill(msg::kMissingKey, command, key)));
}

std::expected<std::string, std::string> string_arg(const nlohmann::json& args, std::string_view command,
                                                   std::string_view key) {
  auto value = required_arg(args, command, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) {
    return std::unexpected(invalid_args(
        command, key, msg::fill(msg::kInvalidType, describe_json(**value), msg::kExpectString)));
  }
  return (*value)->get<std::string>();
}

std::expected<std::uint32_t, std::string> u32_arg(const nlohmann::json& args, std::string_view command,
                                                  std::string_view key) {
  auto value = required_arg(args, command, key);
  if (!value) return std::unexpected(value.error());
  const nlohmann::json& v = **value;
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  }
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0 &&
      v.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(v.get<std::int64_t>());
  }
  if (v.is_number_integer() || v.is_number_unsigned()) {
    return std::unexpected(invalid_args(
        command, key, msg::fill(msg::kInvalidValue, describe_json(v), msg::kExpectU32)));
  }
  return std::unexpected(
      invalid_args(command, key, msg::fill(msg::kInvalidType, describe_json(v), msg::kExpectU32)));
}

std::expected<std::vector<std::string>, std::string> string_list_arg(const nlohmann::json& args,
                                                                     std::string_view command,
                                                                     std::string_view key) {
  auto value = required_arg(args, command, key);
  if (!value) return std::unexpected(value.error());
  const nlohmann::json& v = **value;
  if (!v.is_array()) {
    return std::unexpected(
        invalid_args(command, key, msg::fill(msg::kInvalidType, describe_json(v), msg::kExpectSequence)));
  }
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const nlohmann::json& item : v) {
    if (!item.is_string()) {
      return std::unexpected(invalid_args(
          command, key, msg::fill(msg::kInvalidType, describe_json(item), msg::kExpectString)));
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace vantorel::shell
