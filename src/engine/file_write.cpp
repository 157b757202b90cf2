#include "engine/file_write.hpp"

#include <fcntl.h>
#include <sys/random.h>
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
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kStreamBuffer = 8 * 1024;
// Longest part of the final name kept in the temporary name, so that the
// temporary name stays within NAME_MAX however long the final name is.
constexpr std::size_t kMaxNameInTemp = 200;

std::string system_text(int err) { return std::system_category().message(err); }

WriteError error_of(WriteError::Kind kind, int err) { return WriteError{kind, system_text(err)}; }

// 64 bits that differ between processes, threads and calls.
std::uint64_t unique_token() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t r = 0;
  if (getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) r = 0;
  return r ^ (static_cast<std::uint64_t>(getpid()) << 32) ^ counter.fetch_add(1, std::memory_order_relaxed);
}

// A temporary file beside `path`, created exclusively; it is removed again
// unless published.
class TempFile {
 public:
  static std::expected<TempFile, WriteError> create(const fs::path& path) {
    const std::string name = path.filename().native().substr(0, kMaxNameInTemp);
    for (int attempt = 0;; ++attempt) {
      TempFile t;
      t.path_ = path.parent_path() / fmt::format(".{}.{:016x}.tmp", name, unique_token());
      t.fd_ = ::open(t.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (t.fd_ >= 0) return t;
      const int err = errno;
      if (err != EEXIST || attempt == 8) return std::unexpected(error_of(WriteError::Kind::Create, err));
    }
  }

  TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {}
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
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

  // Closes the file and moves it to `path`. On failure the temporary file
  // is removed by the destructor.
  std::expected<void, WriteError> publish(const fs::path& path, Publish mode) {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return std::unexpected(error_of(WriteError::Kind::Write, errno));
    if (mode == Publish::Replace) {
      if (::rename(path_.c_str(), path.c_str()) != 0) {
        return std::unexpected(error_of(WriteError::Kind::Publish, errno));
      }
    } else if (auto r = publish_no_replace(path); !r) {
      return r;
    }
    path_.clear();
    return {};
  }

 private:
  TempFile() = default;

  std::expected<void, WriteError> publish_no_replace(const fs::path& path) {
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
      // The file system cannot rename without replacing: a hard link is
      // just as exclusive. The temporary name goes away with the destructor.
      if (::link(path_.c_str(), path.c_str()) == 0) return {};
      err = errno;
    }
    if (err == EEXIST) return std::unexpected(error_of(WriteError::Kind::AlreadyExists, err));
    return std::unexpected(error_of(WriteError::Kind::Publish, err));
  }

  fs::path path_;
  int fd_ = -1;
};

}  // namespace

std::expected<void, WriteError> write_file_atomic(const fs::path& path, std::span<const std::uint8_t> bytes,
                                                  Publish mode) {
  auto temp = TempFile::create(path);
  if (!temp) return std::unexpected(temp.error());
  if (const int err = temp->write_all(bytes.data(), bytes.size()); err != 0) {
    return std::unexpected(error_of(WriteError::Kind::Write, err));
  }
  return temp->publish(path, mode);
}

std::expected<void, StreamError> write_file_streamed(
    const fs::path& path, Publish mode,
    const std::function<std::expected<void, std::string>(const ByteSink&)>& produce) {
  auto temp = TempFile::create(path);
  if (!temp) return std::unexpected(StreamError{false, {}, temp.error()});

  std::array<std::uint8_t, kStreamBuffer> buffer;
  std::size_t used = 0;
  int write_err = 0;
  auto flush = [&] {
    if (write_err == 0 && used > 0) write_err = temp->write_all(buffer.data(), used);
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
      write_err = temp->write_all(bytes.data(), bytes.size());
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
  if (auto r = temp->publish(path, mode); !r) return std::unexpected(StreamError{false, {}, r.error()});
  return {};
}

}  // namespace vantorel
