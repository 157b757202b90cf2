/*
 * Does the POSIX file work behind the fs commands. UniqueFd owns and closes a descriptor.
 * open_regular_file opens a path and checks with fstat on the opened descriptor that it is a
 * regular file. read_to_end reads that descriptor to its end, and list_directory builds JSON
 * entries for one folder. Failures are message strings naming the path as the page sent it.
 */
#include "shell/core/fs_ops.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "messages.hpp"

namespace vantorel::shell {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    // The held descriptor is closed before the other's is taken; self-assignment leaves it open.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<UniqueFd, std::string> open_regular_file(const std::filesystem::path& path, std::string_view shown) {
  // O_NONBLOCK keeps open from waiting on a FIFO with no writer. The type check then runs on this
  // descriptor, not on the path again.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return std::unexpected(msg::fill(msg::kFsOpenFailed, shown, std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(msg::fill(msg::kFsOpenFailed, shown, std::strerror(errno)));
  // A folder gets the read-failed message with the EISDIR text, and other non-regular kinds get
  // the not-a-file message.
  if (S_ISDIR(st.st_mode)) return std::unexpected(msg::fill(msg::kFsReadFailed, shown, std::strerror(EISDIR)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(msg::fill(msg::kFsNotAFile, shown));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  // Blocking is restored for the reads; if F_GETFL fails, the descriptor stays non-blocking.
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::expected<std::vector<std::uint8_t>, std::string> read_to_end(int fd, std::string_view shown) {
  std::vector<std::uint8_t> bytes;
  struct stat st {};
  // The size from fstat only pre-sizes the buffer. Reading goes on until read returns 0, so a file
  // reporting size 0 is still read whole.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::size_t used = 0;
  for (;;) {
    // At least 64 KiB of free room is kept before each read. A 10-byte file reserves 10, and the
    // first resize grows the buffer to 65536.
    if (bytes.size() - used < 65536) bytes.resize(std::max<std::size_t>(bytes.capacity(), used + 65536));
    const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      // An interrupted read is retried; any other error discards what was read.
      if (errno == EINTR) continue;
      return std::unexpected(msg::fill(msg::kFsReadFailed, shown, std::strerror(errno)));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  bytes.resize(used);
  return bytes;
}

std::expected<nlohmann::json, std::string> list_directory(const std::filesystem::path& path, std::string_view shown) {
  std::error_code ec;
  std::filesystem::directory_iterator it(path, ec);
  if (ec) return std::unexpected(msg::fill(msg::kFsReadDirFailed, shown, ec.message()));
  nlohmann::json entries = nlohmann::json::array();
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::directory_entry& entry = *it;
    std::error_code type_ec;
    // If symlink_status fails, the status is unknown, so all three flags come out false while the
    // entry is still listed.
    const std::filesystem::file_status status = entry.symlink_status(type_ec);
    entries.push_back({{"name", entry.path().filename().string()},
                       {"isDirectory", std::filesystem::is_directory(status)},
                       {"isFile", std::filesystem::is_regular_file(status)},
                       {"isSymlink", std::filesystem::is_symlink(status)}});
  }
  // An error while advancing turns the iterator into the end one, so the loop stops and the whole
  // listing fails.
  if (ec) return std::unexpected(msg::fill(msg::kFsReadDirFailed, shown, ec.message()));
  return entries;
}

}  // namespace vantorel::shell
