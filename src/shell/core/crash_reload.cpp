/*
 * Computes when the page may be reloaded after its web process is gone. The load callbacks record
 * whether a load finished since the last reload, process_gone turns that and the recent reload
 * times into a time, and reloading records each reload.
 */
#include "shell/core/crash_reload.hpp"

#include <algorithm>

namespace vantorel::shell {

void CrashReloadPolicy::load_started(Clock::time_point now) {
  loading_ok_ = true;
  load_began_ = now;
}

void CrashReloadPolicy::load_finished() {
  if (loading_ok_) loaded_since_reload_ = true;
  loading_ok_ = false;
}

CrashReloadPolicy::Clock::time_point CrashReloadPolicy::process_gone(Clock::time_point now) {
  while (!reloads_.empty() && now - reloads_.front() >= window_) reloads_.pop_front();
  Clock::time_point allowed = now;
  // A page not loaded since its last reload waits a window after its load began; with no load ever
  // begun, a window from `now`.
  if (!loaded_since_reload_) allowed = std::max(allowed, load_began_.value_or(now) + window_);
  // With five reloads still in the window, the index points at the oldest of the last five.
  // Reloads at 0, 10, 20, 30 and 40 s with now 50 and a 60 s window give 60.
  if (reloads_.size() >= kMaxReloads) allowed = std::max(allowed, reloads_[reloads_.size() - kMaxReloads] + window_);
  return allowed;
}

void CrashReloadPolicy::reloading(Clock::time_point now) {
  reloads_.push_back(now);
  loaded_since_reload_ = false;
  loading_ok_ = false;
}

}  // namespace vantorel::shell
