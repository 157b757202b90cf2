// The text of work that threw instead of returning its result: a command
// call's rejection, a batch item's message.
#pragma once

#include <exception>
#include <string>

namespace vantorel {

// "内存不足" for an allocation failure, else "内部错误: {}" with the
// exception's own text (made valid UTF-8). Never throws: when the text
// cannot be made either, the short out-of-memory text is given.
std::string failure_text(const std::exception& error) noexcept;

// The same for something thrown that is not a std::exception:
// "内部错误: unknown".
std::string unknown_failure_text() noexcept;

}  // namespace vantorel
