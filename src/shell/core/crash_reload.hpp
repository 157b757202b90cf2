// When the window loads its page again after the web process that showed it
// has gone (crashed, or was killed for its memory). A page that had finished
// loading since it was last loaded is loaded again at once, at most
// kMaxReloads times within the window (kWindow, one minute); past that limit it
// is loaded again once the oldest of those reloads is a window old. A page that
// fell over before it had finished loading is not loaded again at once, which
// would repeat a crash at start in a loop, but a window after that load began.
// So the page always comes back, and never more often than the limit allows.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

namespace vantorel::shell {

class CrashReloadPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxReloads = 5;
  static constexpr std::chrono::seconds kWindow{60};

  // The program's window is kWindow; a test build may ask for another length
  // (see AppShell::crash_reload_window).
  explicit CrashReloadPolicy(Clock::duration window = kWindow) : window_(window) {}

  // A load of the page began at `now`, ended without error, or failed.
  void load_started(Clock::time_point now);
  void load_failed() { loading_ok_ = false; }
  void load_finished();

  // The web process is gone at `now`: the time from which the page may be
  // loaded again; `now` itself when that may be at once.
  Clock::time_point process_gone(Clock::time_point now);

  // The page is being loaded again at `now` (counted against the limit).
  void reloading(Clock::time_point now);

 private:
  Clock::duration window_;
  bool loading_ok_ = false;
  bool loaded_since_reload_ = false;
  std::optional<Clock::time_point> load_began_;
  std::deque<Clock::time_point> reloads_;
};

}  // namespace vantorel::shell
