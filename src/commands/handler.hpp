// The native entry of the page's own commands.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantorel {

// Answers one call exactly once. Copies share the call; whichever copy
// answers first wins and later answers are ignored. The function given at
// construction runs on the thread that answers (the shell hops to its main
// thread itself).
class ReplyHandle {
 public:
  // ok: `payload` is the reply as JSON text; !ok: `payload` is the error text.
  using Sink = std::function<void(bool ok, std::string payload)>;

  explicit ReplyHandle(Sink sink);
  void resolve(std::string json_text) const;
  void reject(std::string error_text) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A call's arguments: normally the JSON argument object, or raw bytes.
using CommandArgs = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

struct CommandCall {
  std::string name;
  CommandArgs args;
  ReplyHandle reply;
};

// Takes the call over and returns true when `name` is one of the program's
// commands (answered at once, or later from a task on the worker pool).
// Returns false and leaves the call unanswered for any other name; the shell
// then answers "Command {} not found".
bool command_handler(CommandCall& call);

}  // namespace vantorel
