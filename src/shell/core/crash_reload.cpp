#include "shell/core/crash_reload.hpp"

namespace vantorel::shell {

void CrashReloadPolicy::load_finished() {
  if (loading_ok_) loaded_since_reload_ = true;
  loading_ok_ = false;
}

bool CrashReloadPolicy::process_gone(Clock::time_point now) {
  if (!loaded_since_reload_) return false;
  while (!reloads_.empty() && now - reloads_.front() >= kWindow) reloads_.pop_front();
  if (reloads_.size() >= kMaxReloads) return false;
  reloads_.push_back(now);
  loaded_since_reload_ = false;
  loading_ok_ = false;
  return true;
}

}  // namespace vantorel::shell
