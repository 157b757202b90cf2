// One call through command_handler, waiting for its answer whether it comes
// at once or later from the call's task.
#pragma once

#include <chrono>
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

inline Answer call_and_wait(std::string name, nlohmann::json args,
                            std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answered = promise->get_future();
  CommandCall c{std::move(name), std::move(args),
                ReplyHandle([promise](bool ok, std::string payload) { promise->set_value({ok, std::move(payload)}); })};
  EXPECT_TRUE(command_handler(c));
  if (answered.wait_for(limit) != std::future_status::ready) return {false, "no answer"};
  return answered.get();
}

}  // namespace vantorel::testutil
