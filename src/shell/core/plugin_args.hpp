// Reading the arguments of a plugin command. Failures carry the shell's
// argument error text: "invalid args `{key}` for command `{command}`: {reason}"
// (vantorel::invalid_args), values named as the command records name them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantorel::shell {

// A required member of the argument object.
std::expected<const nlohmann::json*, std::string> required_arg(const nlohmann::json& args, std::string_view command,
                                                               std::string_view key);

std::expected<std::string, std::string> string_arg(const nlohmann::json& args, std::string_view command,
                                                   std::string_view key);
std::expected<std::uint32_t, std::string> u32_arg(const nlohmann::json& args, std::string_view command,
                                                  std::string_view key);
std::expected<std::vector<std::string>, std::string> string_list_arg(const nlohmann::json& args,
                                                                     std::string_view command, std::string_view key);

}  // namespace vantorel::shell
