// Whether the window reloads its page after the web process that showed it
// has gone (crashed, or was killed for its memory). A page is reloaded only
// when it had finished loading since the last such reload, so a page that
// takes its web process down while it starts is not reloaded in a loop; and
// never more than kMaxReloads times within kWindow, for a page that falls
// over again each time right after it has loaded.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace vantorel::shell {

class CrashReloadPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxReloads = 5;
  static constexpr std::chrono::seconds kWindow{60};

  // A load of the page began, ended without error, or failed.
  void load_started() { loading_ok_ = true; }
  void load_failed() { loading_ok_ = false; }
  void load_finished();

  // The web process is gone at `now`: whether to reload the page. A yes is
  // counted as a reload.
  bool process_gone(Clock::time_point now);

 private:
  bool loading_ok_ = false;
  bool loaded_since_reload_ = false;
  std::deque<Clock::time_point> reloads_;
};

}  // namespace vantorel::shell
