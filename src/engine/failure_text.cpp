#include "engine/failure_text.hpp"

#include <new>
#include <string_view>

#include "engine/utf8.hpp"
#include "messages.hpp"

namespace vantorel {
namespace {

// The out-of-memory text is short enough to need no allocation of its own.
std::string internal_error(std::string_view cause) noexcept {
  try {
    return msg::fill(msg::kInternalError, to_valid_utf8(cause));
  } catch (...) {
    return std::string(msg::kOutOfMemory);
  }
}

}  // namespace

std::string failure_text(const std::exception& error) noexcept {
  if (dynamic_cast<const std::bad_alloc*>(&error)) return std::string(msg::kOutOfMemory);
  return internal_error(error.what());
}

std::string unknown_failure_text() noexcept { return internal_error("unknown"); }

}  // namespace vantorel
