/*
 * Looks up one named argument in a call's JSON argument object and turns each failure into the
 * complete invalid-args text, so read_argument and read_arguments only add the record-reading
 * reason.
 */
#include "commands/arguments.hpp"

#include <variant>

#include "messages.hpp"

namespace vantorel {

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return msg::fill(msg::kInvalidArgs, key, command, reason);
}

std::expected<const nlohmann::json*, std::string> find_argument(const CommandArgs& args, std::string_view command,
                                                                std::string_view key) {
  const auto* value = std::get_if<nlohmann::json>(&args);
  // A raw-byte call has no keys, so it fails here before any lookup.
  if (!value) return std::unexpected(invalid_args(command, key, msg::fill(msg::kBytesPayload, command, key)));
  if (const auto* object = value->get_ptr<const nlohmann::json::object_t*>()) {
    // Keys are compared exactly; heterogeneous lookup spares a copy of the key.
    if (const auto it = object->find(key); it != object->end()) return &it->second;
  }
  return std::unexpected(invalid_args(command, key, msg::fill(msg::kMissingKey, command, key)));
}

}  // namespace vantorel
