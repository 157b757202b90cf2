// Reading the argument text of one page call into JSON. Nested arrays and
// objects are bounded: copying, writing and comparing a JSON value recurse
// once per level, so a value nested tens of thousands deep would run the
// main thread out of stack wherever it is handled later. The bound is
// checked on the text itself, without recursion, before any value is built.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantorel::shell {

// The deepest nesting of arrays and objects a call's arguments may have; the
// program's own records and the page's plugin calls use a handful of levels.
inline constexpr std::size_t kMaxArgsDepth = 256;

// Whether `text` opens more than `limit` arrays or objects at once (brackets
// inside JSON strings do not count). Runs in one pass over the text.
bool nested_deeper_than(std::string_view text, std::size_t limit);

// The arguments of `command` from `text`: the JSON value, null for a text
// that is not JSON (the commands then report their missing arguments), or
// the refusal when the text nests deeper than kMaxArgsDepth.
std::expected<nlohmann::json, std::string> parse_call_args(std::string_view command, std::string_view text);

}  // namespace vantorel::shell
