// ASCII case folding: letters only, never a byte of a UTF-8 sequence.
#include "common/ascii.hpp"

#include <string>

#include <gtest/gtest.h>

namespace vantorel {
namespace {

TEST(Ascii, FoldsLettersOnly) {
  struct Case {
    std::string text;
    std::string lower;
  };
  const Case cases[] = {
      {"PNG", "png"},
      {"Photo.JPEG", "photo.jpeg"},
      {"@[`{", "@[`{"},                            // the neighbours of the letter ranges
      {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},  // É: both bytes kept
      {"\xE2\x84\xAA", "\xE2\x84\xAA"},            // the Kelvin sign stays itself
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ascii_lowercase(c.text), c.lower);
    EXPECT_TRUE(equals_ascii_nocase(c.text, c.lower));
  }

  EXPECT_EQ(ascii_upper('q'), 'Q');
  EXPECT_EQ(ascii_upper('\xE9'), '\xE9');
  EXPECT_FALSE(is_ascii_alpha('\xE9'));
  EXPECT_FALSE(equals_ascii_nocase("png", "pn"));
  EXPECT_FALSE(equals_ascii_nocase("\xC3\x89", "\xC3\xA9"));  // É and é differ outside ASCII
  EXPECT_TRUE(starts_with_ascii_nocase("FILE:///a", "file:"));
  EXPECT_FALSE(starts_with_ascii_nocase("fil", "file:"));
}

}  // namespace
}  // namespace vantorel
