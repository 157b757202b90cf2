// The shell's parsers meet random and truncated input: they must answer (an
// empty result or an error), never crash or hang.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "shell/core/dialog_options.hpp"
#include "shell/core/drag_drop.hpp"

namespace vantorel::shell {
namespace {

// Builds a text of 0 to max_length bytes. About one byte in four is any value 0–255, and the rest
// come from an alphabet of URI-list pieces, so the parser meets nearly valid input.
std::string random_text(std::mt19937& rng, std::size_t max_length) {
  static constexpr char kAlphabet[] = "file:///localhost%0aF9#?\r\n \x00\xff/abc";
  std::uniform_int_distribution<std::size_t> length(0, max_length);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kAlphabet) - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string text(length(rng), '\0');
  for (char& c : text) c = rng() % 4 == 0 ? static_cast<char>(byte(rng)) : kAlphabet[pick(rng)];
  return text;
}

TEST(RandomInput, UriListsAndDragSequences) {
  std::mt19937 rng(20240611);
  DragTracker drag;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = random_text(rng, 200);
    // Every path parse_uri_list returns must be non-empty, absolute and free of NUL.
    for (const std::string& path : parse_uri_list(text)) {
      ASSERT_FALSE(path.empty());
      ASSERT_EQ(path.front(), '/');
      ASSERT_EQ(path.find('\0'), std::string::npos);
    }
    // Truncations of a valid list.
    const std::string valid = "file:///a/b%20c.jpg\r\nfile://localhost/d\r\n";
    parse_uri_list(std::string_view(valid).substr(0, static_cast<std::size_t>(rng() % valid.size())));

    // Three keys and a random choice of call give arbitrary orders of events across interleaved
    // drags. The tracker persists over all iterations, so states carry over between them.
    const DragTracker::Key key = rng() % 3;
    switch (rng() % 5) {
      case 0: drag.motion(key, 1, 2); break;
      case 1: drag.data(key, text); break;
      case 2: drag.leave(key); break;
      case 3: drag.leave_confirmed(key); break;
      default: {
        const auto drop = drag.drop(key, 3, 4);
        // A Delivered drop must always carry at least one path.
        if (drop.outcome == DragTracker::DropOutcome::Delivered) {
          ASSERT_FALSE(drop.event->paths.empty());
        }
      }
    }
  }
}

TEST(RandomInput, DialogOptions) {
  std::mt19937 rng(7);
  const std::string valid =
      R"({"options":{"multiple":true,"directory":false,"filters":[{"name":"Images","extensions":["jpg","png"]}]}})";
  for (int i = 0; i < 5000; ++i) {
    // Truncates a valid options text and sometimes overwrites one byte with an ASCII value. Texts
    // that no longer parse as JSON are skipped, so only parse_open_options is exercised.
    std::string text = valid.substr(0, static_cast<std::size_t>(rng() % (valid.size() + 1)));
    if (rng() % 2 == 0 && !text.empty()) text[rng() % text.size()] = static_cast<char>(rng() % 128);
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) continue;
    (void)parse_open_options(json);  // an answer, whatever it is
  }
}

}  // namespace
}  // namespace vantorel::shell
