// Every parser of the context meets random and cut-short input: each call
// must return (a hang fails the test by its time limit) and never crash.
#include <random>

#include <gtest/gtest.h>

#include "context/context.hpp"
#include "context/fs_scope.hpp"

namespace vantorel::context {
namespace {

std::string random_text(std::mt19937& rng, std::string_view alphabet, std::size_t max_len) {
  std::string out(rng() % (max_len + 1), '\0');
  for (char& c : out) c = alphabet[rng() % alphabet.size()];
  return out;
}

TEST(RandomInput, ParsersAlwaysReturn) {
  std::mt19937 rng(12345);
  const std::string bytes = [] {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    return all;
  }();
  const std::string url_chars = "htps:/[]@?#%.-+0123456789abcxyz:";
  const std::string glob_chars = "*?[]!^-\\abc";
  const std::string path_chars = "/./..%2eab";
  for (int i = 0; i < 3000; ++i) {
    (void)parse_url(random_text(rng, i % 2 ? bytes : url_chars, 64));
    (void)parse_semver(random_text(rng, i % 2 ? bytes : std::string("0123456789.-+a"), 32));
    if (auto glob = Glob::parse(random_text(rng, glob_chars, 24))) {
      (void)glob->matches(random_text(rng, "abc*?", 200));
    }
    (void)resolve_request_path(random_text(rng, i % 2 ? bytes : std::string("/%2fab?#"), 64));
    (void)media_type_for(random_text(rng, bytes, 32));
    (void)normalize_path("/no-such-dir-vantorel/" + random_text(rng, path_chars, 64));
  }
  // Cut-short forms of the compiled values.
  const std::string url = "http://localhost:1420/";
  for (std::size_t n = 0; n <= url.size(); ++n) (void)parse_url(url.substr(0, n));
  const std::string version = "10.20.30-rc.1+build.5";
  for (std::size_t n = 0; n <= version.size(); ++n) (void)parse_semver(version.substr(0, n));
  // Oversized paths are refused without walking them.
  EXPECT_FALSE(normalize_path("/" + std::string(1 << 20, 'a')));
  EXPECT_FALSE(normalize_path(std::string(1 << 20, '/')));
}

}  // namespace
}  // namespace vantorel::context
