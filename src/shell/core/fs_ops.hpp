// The file-system work of the fs plugin, after its scope check: opening a
// file for a whole read, reading it, listing a folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantorel::shell {

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens `path` for reading when it is a regular file (never blocking on a
// pipe or a device). Errors name `shown` (the path as the page sent it).
std::expected<UniqueFd, std::string> open_regular_file(const std::filesystem::path& path, std::string_view shown);

// Reads from `fd` until its end.
std::expected<std::vector<std::uint8_t>, std::string> read_to_end(int fd, std::string_view shown);

// The entries of a folder, one level deep, each {name, isDirectory, isFile,
// isSymlink}; a symbolic link is reported as a link, not as what it points to.
std::expected<nlohmann::json, std::string> list_directory(const std::filesystem::path& path, std::string_view shown);

}  // namespace vantorel::shell
