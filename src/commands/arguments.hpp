// Reading a command's arguments, one key after the other.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/handler.hpp"
#include "commands/records.hpp"

namespace vantorel {

// The key of one argument and the type it is read as.
template <class T>
struct Arg {
  std::string_view key;
};

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

// The argument object's member `key`, or the complete error text: the
// bytes-payload reason when the call carries raw bytes, the missing-key
// reason when there is no such member (also when the arguments are not a
// JSON object at all).
std::expected<const nlohmann::json*, std::string> find_argument(const CommandArgs& args, std::string_view command,
                                                                std::string_view key);

// One argument read as T (read_record's types), or the complete error text.
template <class T>
std::expected<T, std::string> read_argument(const CommandArgs& args, std::string_view command, Arg<T> arg) {
  auto member = find_argument(args, command, arg.key);
  if (!member) return std::unexpected(std::move(member.error()));
  auto value = read_record<T>(**member);
  if (!value) return std::unexpected(invalid_args(command, arg.key, value.error()));
  return value;
}

// The arguments read in the order given; the first one that fails ends the
// reading with its error text and the later ones are not looked at.
template <class... Ts>
std::expected<std::tuple<Ts...>, std::string> read_arguments(const CommandArgs& args, std::string_view command,
                                                             Arg<Ts>... keys) {
  std::tuple<Ts...> values;
  std::string error;
  const std::tuple<Arg<Ts>...> all{keys...};
  const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
    // && folds left to right and stops at the first false.
    return ([&] {
      auto value = read_argument(args, command, std::get<I>(all));
      if (!value) {
        error = std::move(value.error());
        return false;
      }
      std::get<I>(values) = std::move(*value);
      return true;
    }() && ...);
  }(std::index_sequence_for<Ts...>{});
  if (!ok) return std::unexpected(std::move(error));
  return values;
}

}  // namespace vantorel
