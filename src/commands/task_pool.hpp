// The worker threads on which the image commands run, one task per call.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace vantorel {

class TaskPool {
 public:
  using Task = std::move_only_function<void()>;

  // The process-wide pool of the command handler, started on first use and
  // never torn down: a task still running when the process exits (a batch
  // when the window closes) must not hold up the exit or outlive its pool.
  static TaskPool& shared();

  // Starts `threads` workers (at least one). Throws std::system_error when
  // a thread cannot be started.
  explicit TaskPool(unsigned threads);
  // Runs the tasks already queued, then stops and joins the workers.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues the task for the next free worker; tasks start in the order they
  // were queued. A task runs to its end on one worker and should catch its
  // own failures: anything it throws is dropped. Throws std::bad_alloc when
  // the task cannot be queued.
  void spawn(Task task);

  unsigned size() const { return static_cast<unsigned>(workers_.size()); }

 private:
  void work(const std::stop_token& stop);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Task> queue_;
  std::vector<std::jthread> workers_;  // last: stopped and joined first
};

}  // namespace vantorel
