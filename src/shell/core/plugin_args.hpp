// Reading the arguments of a plugin command. Failures carry the shell's
// argument error text: "invalid args `{key}` for command `{command}`: {reason}".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantorel::shell {

// How a JSON value is named in a type error: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"a\"", "sequence", "map".
std::string describe_json(const nlohmann::json& value);

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

// A required member of the argument object.
std::expected<const nlohmann::json*, std::string> required_arg(const nlohmann::json& args,
                                                               std::string_view command, std::string_view key);

std::expected<std::string, std::string> string_arg(const nlohmann::json& args, std::string_view command,
                                                   std::string_view key);
std::expected<std::uint32_t, std::string> u32_arg(const nlohmann::json& args, std::string_view command,
                                                  std::string_view key);
std::expected<std::vector<std::string>, std::string> string_list_arg(const nlohmann::json& args,
                                                                     std::string_view command,
                                                                     std::string_view key);

}  // namespace vantorel::shell
