// Progress lines on standard output and warnings on standard error.
#pragma once

#include <string_view>

namespace vantorel {

// Writes `line` and a line break with one write call, so that lines of
// different threads never mix. A closed or broken stream is ignored: the
// line is lost, the process goes on.
void write_stdout_line(std::string_view line) noexcept;
void write_stderr_line(std::string_view line) noexcept;

}  // namespace vantorel
