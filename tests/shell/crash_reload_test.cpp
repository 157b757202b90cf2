#include "shell/core/crash_reload.hpp"

#include <gtest/gtest.h>

namespace vantorel::shell {
namespace {

using Clock = CrashReloadPolicy::Clock;
using std::chrono::seconds;

const Clock::time_point t0{};
constexpr auto kWindow = CrashReloadPolicy::kWindow;

void load(CrashReloadPolicy& policy, Clock::time_point at) {
  policy.load_started(at);
  policy.load_finished();
}

// The web process goes at `at`; the page is loaded again as soon as the policy
// allows, and the time of that reload is returned.
Clock::time_point crash(CrashReloadPolicy& policy, Clock::time_point at) {
  const Clock::time_point allowed = policy.process_gone(at);
  EXPECT_GE(allowed, at);
  policy.reloading(allowed);
  return allowed;
}

TEST(CrashReload, ALoadedPageIsReloadedAtOnce) {
  CrashReloadPolicy policy;
  load(policy, t0);
  EXPECT_EQ(policy.process_gone(t0 + seconds(1)), t0 + seconds(1));
}

TEST(CrashReload, APageThatFellOverWhileLoadingWaitsAWindowFromWhenItsLoadBegan) {
  CrashReloadPolicy policy;
  // The first page never finished loading.
  policy.load_started(t0);
  EXPECT_EQ(policy.process_gone(t0 + seconds(2)), t0 + kWindow);

  // A reloaded page that falls over again while it loads.
  load(policy, t0 + seconds(100));
  EXPECT_EQ(crash(policy, t0 + seconds(101)), t0 + seconds(101));
  policy.load_started(t0 + seconds(102));
  EXPECT_EQ(policy.process_gone(t0 + seconds(103)), t0 + seconds(102) + kWindow);

  // A failed load counts as unfinished; so does a process gone before any load.
  policy.load_started(t0 + seconds(300));
  policy.load_failed();
  policy.load_finished();
  EXPECT_EQ(policy.process_gone(t0 + seconds(301)), t0 + seconds(300) + kWindow);
  EXPECT_EQ(CrashReloadPolicy().process_gone(t0), t0 + kWindow);
  // Once a page has loaded again, the next crash reloads at once.
  load(policy, t0 + seconds(400));
  EXPECT_EQ(policy.process_gone(t0 + seconds(401)), t0 + seconds(401));
}

TEST(CrashReload, PastTheLimitTheNextReloadWaitsUntilTheOldestLeavesTheWindow) {
  // The program's minute, and a longer window as a test build may ask for.
  for (const Clock::duration window : {Clock::duration(kWindow), Clock::duration(std::chrono::hours(1))}) {
    SCOPED_TRACE(std::chrono::duration_cast<seconds>(window).count());
    CrashReloadPolicy policy(window);
    for (std::size_t i = 0; i < CrashReloadPolicy::kMaxReloads; ++i) {
      load(policy, t0 + seconds(i));
      EXPECT_EQ(crash(policy, t0 + seconds(i)), t0 + seconds(i)) << i;
    }
    load(policy, t0 + seconds(10));
    // The first of the five reloads (at t0) leaves the window at t0 + window:
    // the reload is due then, without another crash.
    EXPECT_EQ(crash(policy, t0 + seconds(10)), t0 + window);
    // It counts: the next one waits for the second reload (t0 + 1 s) to leave.
    load(policy, t0 + window);
    EXPECT_EQ(crash(policy, t0 + window), t0 + seconds(1) + window);
    // That reloaded page falls over while it loads: it waits a window from
    // when its load began, which is later than the limit's own wait.
    policy.load_started(t0 + seconds(1) + window);
    EXPECT_EQ(policy.process_gone(t0 + seconds(2) + window), t0 + seconds(1) + window + window);
  }
}

TEST(CrashReload, ReloadsSpreadOverTimeAreNeverLimited) {
  CrashReloadPolicy policy;
  Clock::time_point at = t0;
  for (int i = 0; i < 20; ++i) {
    load(policy, at);
    at += seconds(13);
    EXPECT_EQ(crash(policy, at), at) << i;
  }
}

}  // namespace
}  // namespace vantorel::shell
