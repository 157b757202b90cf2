/*
 * Copies of a ReplyHandle share one sink and one answered flag. The atomic exchange lets only the
 * first resolve or reject reach the sink, even when copies race on different threads.
 */
#include <atomic>
#include <utility>

#include "commands/handler.hpp"

namespace vantorel {

struct ReplyHandle::State {
  Sink sink;
  std::atomic<bool> answered{false};
};

ReplyHandle::ReplyHandle(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void ReplyHandle::resolve(std::string json_text) const {
  if (!state_->answered.exchange(true)) state_->sink(true, std::move(json_text));
}

void ReplyHandle::reject(std::string error_text) const {
  if (!state_->answered.exchange(true)) state_->sink(false, std::move(error_text));
}

}  // namespace vantorel
