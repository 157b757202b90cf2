// One call through command_handler, waiting for its answer whether it comes
// at once or later from the call's task.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/handler.hpp"

namespace vantorel::testutil {

struct Answer {
  bool ok = false;
  std::string payload;
};

// Waits as long as the call takes: a call that never answers is caught by
// the test's time limit, and a reply handle dropped unanswered by the
// broken promise.
inline Answer call_and_wait(std::string name, nlohmann::json args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answered = promise->get_future();
  CommandCall c{std::move(name), std::move(args), ReplyHandle([promise](bool ok, std::string payload) {
                  promise->set_value({ok, std::move(payload)});
                })};
  if (!command_handler(c)) {
    ADD_FAILURE() << "the handler did not take the call";
    return {false, "not handled"};
  }
  try {
    return answered.get();
  } catch (const std::future_error& e) {
    return {false, std::string("no answer: ") + e.what()};
  }
}

}  // namespace vantorel::testutil
