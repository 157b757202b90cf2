// The page's origin: the program's own URL scheme. A page from any other
// address counts as remote.
#pragma once

#include <string_view>

namespace vantorel::shell {

inline constexpr std::string_view kScheme = "vantorel";
inline constexpr std::string_view kOrigin = "vantorel://localhost";

// Whether `uri` is a page of the program's own origin: exactly the scheme and
// host above, no port, no user, followed by nothing or a path.
constexpr bool is_own_page(std::string_view uri) {
  if (!uri.starts_with(kOrigin)) return false;
  const std::string_view rest = uri.substr(kOrigin.size());
  return rest.empty() || rest.front() == '/';
}

}  // namespace vantorel::shell
