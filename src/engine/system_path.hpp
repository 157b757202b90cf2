// Path texts handed to the system. The system's calls take C strings, which
// end at the first NUL character: a path text holding one would name
// another file or folder than the one asked for, so such a text is refused
// as an invalid argument instead of being cut short.
#pragma once

#include <cerrno>
#include <filesystem>
#include <string>

namespace vantorel {

// 0 when `path` can be handed to the system as it is, else the error number
// it is refused with (EINVAL, whose text is "Invalid argument").
inline int system_path_error(const std::filesystem::path& path) {
  return path.native().find('\0') == std::string::npos ? 0 : EINVAL;
}

}  // namespace vantorel
