/*
 * Serves one input's bytes to the decoders through a window over the whole data (base_ and size_
 * inside total_), with pos_ counted from the window's start and one buffer placed by absolute
 * offset. read() and peek() take bytes from the buffer when the absolute offset lies in it, and
 * otherwise call fetch(), which copies from memory or loops over pread. A reading failure is kept
 * in failure_ and stops every later fetch, read and peek.
 */
#include "engine/formats/source.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "messages.hpp"

namespace vantorel::formats {
namespace {

std::atomic<ReadObserver> read_observer{nullptr};

}  // namespace

void set_read_observer_for_testing(ReadObserver observer) { read_observer.store(observer, std::memory_order_relaxed); }

Source::Source(int fd, std::uint64_t size, const std::filesystem::path* path)
    : fd_(fd), path_(path), total_(size), size_(size), buffer_(new std::uint8_t[kBufferSize]) {}

Source::Source(std::span<const std::uint8_t> bytes)
    : memory_(bytes), total_(bytes.size()), size_(bytes.size()), buffer_(new std::uint8_t[kBufferSize]) {}

std::size_t Source::fetch(std::uint64_t at, std::uint8_t* out, std::size_t n) {
  // Clips to the whole data, not the window; read() and peek() clip to the window themselves.
  if (failure_ || at >= total_) return 0;
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, total_ - at));
  if (fd_ < 0) {
    std::memcpy(out, memory_.data() + at, n);
    return n;
  }
  std::size_t done = 0;
  while (done < n) {
    if (path_) {
      // Called before every pread, including retries after EINTR or a short read, with only the
      // bytes still wanted.
      if (const ReadObserver observer = read_observer.load(std::memory_order_relaxed)) {
        observer(*path_, at + done, n - done);
      }
    }
    const ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(at + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      failure_ = std::generic_category().message(errno);
      return done;
    }
    // The file became shorter after its length was taken: what follows is
    // not there, and nothing is decoded from it.
    if (got == 0) {
      failure_ = msg::fill(msg::kFileShrank, at + done, total_);
      return done;
    }
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::size_t Source::read(void* out, std::size_t n) {
  auto* dst = static_cast<std::uint8_t*>(out);
  std::size_t done = 0;
  while (done < n && pos_ < size_ && !failure_) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, size_ - pos_));
    const std::uint64_t at = base_ + pos_;
    if (at >= buffer_at_ && at < buffer_at_ + buffered_) {
      const std::size_t take = std::min(want, static_cast<std::size_t>(buffer_at_ + buffered_ - at));
      std::memcpy(dst + done, buffer_.get() + (at - buffer_at_), take);
      done += take;
      pos_ += take;
      continue;
    }
    std::size_t got = 0;
    // Example: a 100-byte read at an unbuffered offset fills the 8 KiB buffer from there, and the
    // next pass copies the 100 bytes; a read of 8 KiB or more goes straight to dst and leaves the
    // buffer as it was.
    if (want >= kBufferSize) {
      got = fetch(at, dst + done, want);
      done += got;
      pos_ += got;
    } else {
      got = fetch(at, buffer_.get(), kBufferSize);
      buffer_at_ = at;
      buffered_ = got;
    }
    // Zero means the end of the data or a failure; without this the loop could repeat forever.
    if (got == 0) break;
  }
  return done;
}

bool Source::skip(std::uint64_t n) {
  if (n > remaining()) {
    // max keeps a position that seek() already put past the end from moving back.
    pos_ = std::max(pos_, size_);
    return false;
  }
  pos_ += n;
  return true;
}

std::span<const std::uint8_t> Source::peek() {
  if (pos_ >= size_ || failure_) return {};
  const std::uint64_t at = base_ + pos_;
  if (!(at >= buffer_at_ && at < buffer_at_ + buffered_)) {
    buffer_at_ = at;
    buffered_ = fetch(at, buffer_.get(), kBufferSize);
    if (buffered_ == 0) return {};
  }
  const auto offset = static_cast<std::size_t>(at - buffer_at_);
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffered_ - offset, size_ - pos_));
  return {buffer_.get() + offset, n};
}

void Source::narrow(std::uint64_t offset, std::uint64_t length) {
  // Example: with size_ 1000, narrow(200, 5000) moves base_ on by 200 and makes size_ 800;
  // buffer_at_ is absolute, so the buffered bytes stay usable.
  offset = std::min(offset, size_);
  base_ += offset;
  size_ = std::min(length, size_ - offset);
  pos_ = 0;
}

}  // namespace vantorel::formats
