#include "commands/task_pool.hpp"

#include <algorithm>
#include <utility>

namespace vantorel {
namespace {

// Each image command holds its worker from its first step to its reply (a
// batch keeps its worker blocked while its items run on the data-parallel
// pool), so the worker count is how many image commands can be in progress
// at once. One worker per hardware thread, as a multi-threaded async runtime
// would have; never fewer than four, so that on a small machine a long batch
// or two cannot keep a single-image call waiting. The workers sleep when idle
// and the heavy lifting happens on the data-parallel pool, so a few more
// threads than cores cost nothing.
unsigned shared_pool_size() { return std::max(4u, std::thread::hardware_concurrency()); }

}  // namespace

TaskPool& TaskPool::shared() {
  static TaskPool* const pool = new TaskPool(shared_pool_size());
  return *pool;
}

TaskPool::TaskPool(unsigned threads) {
  threads = std::max(threads, 1u);
  workers_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    workers_.emplace_back([this](const std::stop_token& stop) { work(stop); });
  }
}

TaskPool::~TaskPool() {
  for (auto& worker : workers_) worker.request_stop();
  wake_.notify_all();
  workers_.clear();  // joins
}

void TaskPool::spawn(Task task) {
  {
    const std::scoped_lock lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void TaskPool::work(const std::stop_token& stop) {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, stop, [this] { return !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to run
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // A task answers its own failures; the worker carries on regardless.
    }
  }
}

}  // namespace vantorel
