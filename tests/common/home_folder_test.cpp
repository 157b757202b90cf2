// The home folder that the output folders and the file-system scope share.
#include "common/home_folder.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vantorel {
namespace {

namespace fs = std::filesystem;

TEST(HomeFolder, HomeAsSetElseThePasswordDatabase) {
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  const fs::path from_database = entry->pw_dir;
  struct Case {
    std::optional<std::string> home;
    fs::path folder;
  };
  const Case cases[] = {
      {"/home/someone", "/home/someone"},
      {"/home/someone/", "/home/someone/"},  // nothing normalised
      {"relative/home", "relative/home"},    // a relative HOME is taken as it is
      {"", from_database},                   // empty counts as unset
      {std::nullopt, from_database},
  };
  const char* saved = std::getenv("HOME");
  const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  for (const Case& c : cases) {
    if (c.home) {
      ::setenv("HOME", c.home->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    EXPECT_EQ(home_folder(), std::optional<fs::path>(c.folder)) << c.home.value_or("(unset)");
  }
  old ? ::setenv("HOME", old->c_str(), 1) : ::unsetenv("HOME");
}

}  // namespace
}  // namespace vantorel
