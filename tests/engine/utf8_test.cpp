// The one reading of UTF-8: decoding, checking and repairing agree on every
// byte sequence, well-formed or not.
#include "engine/utf8.hpp"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vantorel {
namespace {

std::vector<char32_t> decode_all(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < text.size();) out.push_back(next_code_point(text, pos));
  return out;
}

std::string encode(const std::vector<char32_t>& cps) {
  std::string out;
  for (const char32_t cp : cps) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

TEST(Utf8, DecodesWithOneReplacementPerMaximalSubpart) {
  constexpr char32_t r = U'\uFFFD';
  struct Case {
    std::string bytes;
    std::vector<char32_t> cps;
  };
  const Case cases[] = {
      {"a\xC3\xBC\xE6\xB0\xB4\xF0\x9F\x98\x80", {U'a', U'\u00FC', U'\u6C34', U'\U0001F600'}},
      {"\xF4\x8F\xBF\xBF", {U'\U0010FFFF'}},
      {"a\xE2\x82"
       "b",
       {U'a', r, U'b'}},                   // truncated three-byte sequence: one
      {"\xF0\x9F\x98", {r}},               // truncated at the end: one
      {"\xC0\xAF", {r, r}},                // overlong lead: each byte
      {"\xE0\x80\x80", {r, r, r}},         // overlong three-byte form
      {"\xED\xA0\x80", {r, r, r}},         // surrogate
      {"\xF4\x90\x80\x80", {r, r, r, r}},  // above U+10FFFF
      {"\x80\xBF", {r, r}},                // stray continuation bytes
      {"\xFF\xFE", {r, r}},
      {"\xE6\xB0(", {r, U'('}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_all(c.bytes), c.cps);
    EXPECT_EQ(encode(c.cps), to_valid_utf8(c.bytes));
  }
}

// Random bytes, biased toward the lead and continuation bytes that make
// sequences: decoding and re-encoding gives exactly what repairing gives, and
// a text is valid exactly when nothing was replaced.
TEST(Utf8, DecodingAgreesWithRepairingOnRandomBytes) {
  std::mt19937 rng(20250101);
  const unsigned char pool[] = {'a',  0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof pool - 1);
  std::uniform_int_distribution<std::size_t> length(0, 12);
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    for (std::size_t i = length(rng); i > 0; --i) text += static_cast<char>(pool[pick(rng)]);
    const std::string repaired = to_valid_utf8(text);
    ASSERT_EQ(encode(decode_all(text)), repaired);
    ASSERT_EQ(is_valid_utf8(text), repaired == text);
    ASSERT_TRUE(is_valid_utf8(repaired));
  }
}

}  // namespace
}  // namespace vantorel
