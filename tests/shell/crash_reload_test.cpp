#include "shell/core/crash_reload.hpp"

#include <gtest/gtest.h>

namespace vantorel::shell {
namespace {

using Clock = CrashReloadPolicy::Clock;
using std::chrono::seconds;

void load(CrashReloadPolicy& policy) {
  policy.load_started();
  policy.load_finished();
}

TEST(CrashReload, ReloadsOnlyAPageThatHadLoadedSinceTheLastReload) {
  const Clock::time_point t0{};
  CrashReloadPolicy policy;
  EXPECT_FALSE(policy.process_gone(t0));  // died before the first page had loaded

  load(policy);
  EXPECT_TRUE(policy.process_gone(t0 + seconds(1)));
  // The reloaded page fell over again while it loaded: no second try.
  policy.load_started();
  EXPECT_FALSE(policy.process_gone(t0 + seconds(2)));
  EXPECT_FALSE(policy.process_gone(t0 + seconds(600)));

  // Once a page has loaded again (the user reloaded it), the next crash reloads.
  load(policy);
  EXPECT_TRUE(policy.process_gone(t0 + seconds(601)));
}

TEST(CrashReload, AFailedLoadDoesNotCountAsLoaded) {
  CrashReloadPolicy policy;
  policy.load_started();
  policy.load_failed();
  policy.load_finished();
  EXPECT_FALSE(policy.process_gone(Clock::time_point{}));
  policy.load_finished();  // a finish without a start counts for nothing either
  EXPECT_FALSE(policy.process_gone(Clock::time_point{}));
}

TEST(CrashReload, AtMostSoManyReloadsWithinTheWindow) {
  const Clock::time_point t0{};
  CrashReloadPolicy policy;
  for (std::size_t i = 0; i < CrashReloadPolicy::kMaxReloads; ++i) {
    load(policy);
    EXPECT_TRUE(policy.process_gone(t0 + seconds(i))) << i;
  }
  load(policy);
  EXPECT_FALSE(policy.process_gone(t0 + seconds(10)));
  // The loaded page still counts once the oldest reload has left the window.
  EXPECT_TRUE(policy.process_gone(t0 + CrashReloadPolicy::kWindow));
}

}  // namespace
}  // namespace vantorel::shell
