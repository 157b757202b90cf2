#include "engine/file_write.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace vantorel {

// Publishing under a record's lock (see OutputClaims).
struct ClaimedPublish {
  static std::unique_lock<std::mutex> lock(OutputClaims& claims) { return std::unique_lock(claims.mutex_); }
  static bool contains(const OutputClaims& claims, const OutputClaims::Name& name) {
    return claims.names_.contains(name);
  }
  static void add(OutputClaims& claims, OutputClaims::Name name) { claims.names_.insert(std::move(name)); }
};

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kStreamBuffer = std::size_t{8} * 1024;
// Longest part of the final name kept in a temporary name, so that the
// temporary name stays within NAME_MAX however long the final name is.
constexpr std::size_t kMaxNameInTemp = 200;

std::atomic<bool> g_unnamed_allowed{true};

std::string system_text(int err) { return std::system_category().message(err); }

WriteError error_of(WriteError::Kind kind, int err) { return WriteError{kind, system_text(err)}; }

// A name in the folder `folder` (the folder's stat).
OutputClaims::Name claim_of(const struct stat& folder, std::string name) {
  return {static_cast<std::uint64_t>(folder.st_dev), static_cast<std::uint64_t>(folder.st_ino), std::move(name)};
}

// 64 bits that differ between processes, threads and calls.
std::uint64_t unique_token() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t r = 0;
  if (getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) r = 0;
  return r ^ (static_cast<std::uint64_t>(getpid()) << 32) ^ counter.fetch_add(1, std::memory_order_relaxed);
}

// A hidden name beside the output, unique to this call.
std::string temporary_name(const std::string& name) {
  return fmt::format(".{}.{:016x}.tmp", name.substr(0, kMaxNameInTemp), unique_token());
}

// An unnamed file is given its name by linking /proc/self/fd/N: linkat's
// AT_EMPTY_PATH would need a capability the program does not have.
bool proc_fd_available() {
  static const bool available = ::access("/proc/self/fd", X_OK) == 0;
  return available;
}

// The errors with which open refuses O_TMPFILE where the kernel or the file
// system has no unnamed files.
bool refuses_unnamed(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOENT; }

// The file being written: unnamed in the destination folder, or (fallback) a
// hidden named file there, created exclusively and removed unless published.
class OutputFile {
 public:
  static std::expected<OutputFile, WriteError> create(const fs::path& path) {
    OutputFile f;
    fs::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    f.name_ = path.filename().native();
    f.dir_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (f.dir_ < 0) return std::unexpected(error_of(WriteError::Kind::Create, errno));

    if (g_unnamed_allowed.load(std::memory_order_relaxed) && proc_fd_available()) {
      f.fd_ = ::openat(f.dir_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
      if (f.fd_ >= 0) {
        f.unnamed_ = true;
        return f;
      }
      const int err = errno;
      if (!refuses_unnamed(err)) return std::unexpected(error_of(WriteError::Kind::Create, err));
    }

    for (int attempt = 0;; ++attempt) {
      std::string temp = temporary_name(f.name_);
      f.fd_ = ::openat(f.dir_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (f.fd_ >= 0) {
        f.temp_name_ = std::move(temp);
        return f;
      }
      const int err = errno;
      if (err != EEXIST || attempt == 8) return std::unexpected(error_of(WriteError::Kind::Create, err));
    }
  }

  OutputFile(OutputFile&& o) noexcept
      : dir_(std::exchange(o.dir_, -1)),
        fd_(std::exchange(o.fd_, -1)),
        name_(std::move(o.name_)),
        temp_name_(std::exchange(o.temp_name_, {})),
        unnamed_(o.unnamed_) {}
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_name_.empty()) ::unlinkat(dir_, temp_name_.c_str(), 0);
    if (dir_ >= 0) ::close(dir_);
  }

  // Writes all of `bytes`; returns 0 or the errno of the failure.
  int write_all(const std::uint8_t* data, std::size_t size) const {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return 0;
  }

  // Gives the complete file its name. With a claims record, a name of the
  // record is refused, and the name published here joins the record, both
  // under the record's lock.
  std::expected<void, WriteError> publish(Publish how) {
    if (how.claims == nullptr) return publish_as(how.mode);

    struct stat folder {};
    if (::fstat(dir_, &folder) != 0) return std::unexpected(error_of(WriteError::Kind::Publish, errno));
    auto claim = claim_of(folder, name_);
    const auto lock = ClaimedPublish::lock(*how.claims);
    if (ClaimedPublish::contains(*how.claims, claim)) {
      return std::unexpected(error_of(WriteError::Kind::AlreadyExists, EEXIST));
    }
    auto published = publish_as(how.mode);
    if (published) ClaimedPublish::add(*how.claims, std::move(claim));
    return published;
  }

 private:
  OutputFile() = default;

  std::expected<void, WriteError> publish_as(Publish::Mode mode) {
    return unnamed_ ? publish_unnamed(mode) : publish_named(mode);
  }

  // linkat gives the unnamed file the output's name, failing if the name is
  // taken. Only then, and only for Replace, is it linked to a unique hidden
  // name that is renamed over the output: a free name never shows a hidden
  // copy, so a run killed there leaves the whole output or nothing. The
  // descriptor is closed by the destructor; the data is already in the file
  // system's hands (the file systems with unnamed files report no write
  // errors at close).
  std::expected<void, WriteError> publish_unnamed(Publish::Mode mode) {
    const std::string source = fmt::format("/proc/self/fd/{}", fd_);
    const auto link_as = [&](const std::string& name) {
      return ::linkat(AT_FDCWD, source.c_str(), dir_, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    };
    if (const int err = link_as(name_); err != EEXIST) {
      if (err == 0) return {};
      return std::unexpected(error_of(WriteError::Kind::Publish, err));
    }
    if (mode == Publish::Mode::NoReplace) return std::unexpected(error_of(WriteError::Kind::AlreadyExists, EEXIST));
    std::string temp;
    for (int attempt = 0;; ++attempt) {
      temp = temporary_name(name_);
      const int err = link_as(temp);
      if (err == 0) break;
      if (err != EEXIST || attempt == 8) return std::unexpected(error_of(WriteError::Kind::Publish, err));
    }
    if (::renameat(dir_, temp.c_str(), dir_, name_.c_str()) != 0) {
      const int err = errno;
      ::unlinkat(dir_, temp.c_str(), 0);
      return std::unexpected(error_of(WriteError::Kind::Publish, err));
    }
    return {};
  }

  // Closes the named temporary file and moves it to the output's name. On
  // failure the temporary file is removed by the destructor.
  std::expected<void, WriteError> publish_named(Publish::Mode mode) {
    if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(error_of(WriteError::Kind::Write, errno));
    if (mode == Publish::Mode::Replace) {
      if (::renameat(dir_, temp_name_.c_str(), dir_, name_.c_str()) != 0) {
        return std::unexpected(error_of(WriteError::Kind::Publish, errno));
      }
      temp_name_.clear();
      return {};
    }
    if (::renameat2(dir_, temp_name_.c_str(), dir_, name_.c_str(), RENAME_NOREPLACE) == 0) {
      temp_name_.clear();
      return {};
    }
    int err = errno;
    if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
      // The file system cannot rename without replacing: a hard link is
      // just as exclusive. The temporary name goes away with the destructor.
      if (::linkat(dir_, temp_name_.c_str(), dir_, name_.c_str(), 0) == 0) return {};
      err = errno;
    }
    if (err == EEXIST) return std::unexpected(error_of(WriteError::Kind::AlreadyExists, err));
    return std::unexpected(error_of(WriteError::Kind::Publish, err));
  }

  int dir_ = -1;  // the destination folder (O_PATH)
  int fd_ = -1;
  std::string name_;       // the output's name in the folder
  std::string temp_name_;  // fallback: the temporary file's name, removed unless published
  bool unnamed_ = false;
};

}  // namespace

bool OutputClaims::holds(const fs::path& path) const {
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return false;
  const auto claim = claim_of(st, path.filename().native());
  const std::lock_guard lock(mutex_);
  return names_.contains(claim);
}

void allow_unnamed_files(bool allowed) { g_unnamed_allowed.store(allowed, std::memory_order_relaxed); }

std::expected<void, WriteError> write_file_atomic(const fs::path& path, std::span<const std::uint8_t> bytes,
                                                  Publish mode) {
  auto file = OutputFile::create(path);
  if (!file) return std::unexpected(file.error());
  if (const int err = file->write_all(bytes.data(), bytes.size()); err != 0) {
    return std::unexpected(error_of(WriteError::Kind::Write, err));
  }
  return file->publish(mode);
}

std::expected<void, StreamError> write_file_streamed(
    const fs::path& path, Publish mode,
    const std::function<std::expected<void, std::string>(const ByteSink&)>& produce) {
  auto file = OutputFile::create(path);
  if (!file) return std::unexpected(StreamError{false, {}, file.error()});

  std::array<std::uint8_t, kStreamBuffer> buffer;
  std::size_t used = 0;
  int write_err = 0;
  auto flush = [&] {
    if (write_err == 0 && used > 0) write_err = file->write_all(buffer.data(), used);
    used = 0;
    return write_err == 0;
  };
  const ByteSink sink = [&](std::span<const std::uint8_t> bytes) {
    if (write_err != 0) return false;
    if (bytes.empty()) return true;
    if (used + bytes.size() <= buffer.size()) {
      std::memcpy(buffer.data() + used, bytes.data(), bytes.size());
      used += bytes.size();
      return true;
    }
    if (!flush()) return false;
    if (bytes.size() >= buffer.size()) {
      // Large pieces go straight to the file instead of through the buffer.
      write_err = file->write_all(bytes.data(), bytes.size());
      return write_err == 0;
    }
    std::memcpy(buffer.data(), bytes.data(), bytes.size());
    used = bytes.size();
    return true;
  };

  auto produced = produce(sink);
  // A failed write is reported as such even when the producer then gave up
  // because of it.
  if (write_err == 0 && produced) flush();
  if (write_err != 0) {
    return std::unexpected(StreamError{false, {}, error_of(WriteError::Kind::Write, write_err)});
  }
  if (!produced) return std::unexpected(StreamError{true, std::move(produced.error()), {}});
  if (auto r = file->publish(mode); !r) return std::unexpected(StreamError{false, {}, r.error()});
  return {};
}

}  // namespace vantorel
