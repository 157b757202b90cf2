#include "engine/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <system_error>
#include <utility>

#include "engine/system_path.hpp"
#include "engine/utf8.hpp"
#include "messages.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kPrivateMode = 0700;

// The owner that tests name instead of the process's user; -1: none.
std::atomic<std::int64_t> g_owner_for_testing{-1};

uid_t expected_owner() {
  const std::int64_t owner = g_owner_for_testing.load(std::memory_order_relaxed);
  return owner < 0 ? ::geteuid() : static_cast<uid_t>(owner);
}

std::string system_text(int err) { return std::system_category().message(err); }

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Why `name` in the folder `dir` cannot be opened as a folder without
// following a link (`err`): a symbolic link is named as such.
std::string open_failure(int dir, const fs::path& name, const fs::path& shown, int err) {
  struct stat st {};
  if ((err == ENOTDIR || err == ELOOP) && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    return msg::fill(msg::kFolderIsLink, to_valid_utf8(shown.native()));
  }
  return system_text(err);
}

}  // namespace

void set_private_folder_owner_for_testing(std::optional<uid_t> owner) {
  g_owner_for_testing.store(owner ? static_cast<std::int64_t>(*owner) : -1, std::memory_order_relaxed);
}

std::expected<void, std::string> create_private_folders(const fs::path& base, const fs::path& relative) {
  for (const fs::path* path : {&base, &relative}) {
    if (const int err = system_path_error(*path)) return std::unexpected(system_text(err));
  }
  Fd dir(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected(system_text(errno));
  const uid_t owner = expected_owner();
  fs::path shown = base;
  for (const fs::path& name : relative) {
    if (name.empty()) continue;  // after a trailing separator
    shown /= name;
    if (::mkdirat(dir.get(), name.c_str(), kPrivateMode) != 0 && errno != EEXIST) {
      return std::unexpected(system_text(errno));
    }
    Fd next(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return std::unexpected(open_failure(dir.get(), name, shown, errno));
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return std::unexpected(system_text(errno));
    if (st.st_uid != owner) return std::unexpected(msg::fill(msg::kFolderOfAnotherUser, to_valid_utf8(shown.native())));
    // New folders get 0700 less the umask, and older ones of this user's may
    // have been made wider: either way the folder is this user's to set.
    if ((st.st_mode & 07777) != kPrivateMode && ::fchmod(next.get(), kPrivateMode) != 0) {
      return std::unexpected(system_text(errno));
    }
    dir = std::move(next);
  }
  return {};
}

}  // namespace vantorel
