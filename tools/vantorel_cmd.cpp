// vantorel-cmd NAME 'JSON-ARGS' | vantorel-cmd NAME -
//
// Runs one command through command_handler exactly as the page's call would
// arrive, waits for its reply and prints it on standard output: the reply
// JSON (exit 0) or the error text (exit 1). A name the handler does not take
// prints "Command NAME not found" (exit 2), as the shell would answer.
#include <cstdio>
#include <future>
#include <iostream>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/handler.hpp"
#include "messages.hpp"

namespace {

constexpr int kResolved = 0;
constexpr int kRejected = 1;
constexpr int kNotHandled = 2;
constexpr int kUsage = 3;

struct Reply {
  bool ok;
  std::string payload;
};

int run(int argc, char** argv) {
  using namespace vantorel;
  if (argc != 3) {
    std::cerr << msg::kCmdUsage;
    return kUsage;
  }
  std::string text = argv[2];
  if (text == "-") {
    text.clear();
    char block[65536];
    while (const std::size_t n = std::fread(block, 1, sizeof block, stdin)) text.append(block, n);
  }

  nlohmann::json args;
  try {
    args = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    std::cerr << msg::fill(msg::kCmdBadJson, e.what()) << '\n';
    return kUsage;
  }

  std::promise<Reply> promise;
  std::future<Reply> reply = promise.get_future();
  CommandCall call{argv[1], std::move(args), ReplyHandle([&promise](bool ok, std::string payload) {
                     promise.set_value({ok, std::move(payload)});
                   })};
  if (!command_handler(call)) {
    std::cout << msg::fill(msg::kCommandNotFound, call.name) << '\n';
    return kNotHandled;
  }
  const Reply answer = reply.get();
  std::cout << answer.payload << '\n';
  return answer.ok ? kResolved : kRejected;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int status = run(argc, argv);
    std::cout.flush();
    return std::cout ? status : kUsage;
  } catch (const std::exception& e) {
    std::cerr << vantorel::msg::fill(vantorel::msg::kCmdFailed, e.what()) << '\n';
    return kRejected;
  }
}
