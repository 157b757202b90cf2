#include "shell/core/call_args.hpp"

#include "messages.hpp"

namespace vantorel::shell {

bool nested_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote included
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

std::expected<nlohmann::json, std::string> parse_call_args(std::string_view command, std::string_view text) {
  if (nested_deeper_than(text, kMaxArgsDepth)) {
    return std::unexpected(msg::fill(msg::kArgsTooDeep, command, kMaxArgsDepth));
  }
  // No JSON text holds a NUL byte; the parser would take one for the end of
  // the text and read only what comes before it.
  if (text.find('\0') != std::string_view::npos) return nlohmann::json();
  // The parser itself keeps its nesting on the heap; within the bound every
  // later copy or dump of the value is shallow enough.
  nlohmann::json args = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) args = nullptr;
  return args;
}

}  // namespace vantorel::shell
