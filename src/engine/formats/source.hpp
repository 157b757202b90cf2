// The bytes of one input as the decoders read them: a file read through a
// small buffer as the decoder asks for it, or bytes already in memory
// (tests, fuzz targets, tools) read through the same buffer logic.
//
// Nothing is read before a decoder asks for it, so a file that is not what
// its extension says fails on its first bytes, and a header that declares
// an image over the memory limit is refused before the rest of the file is
// touched. Seeks are free: a decoder that follows an offset to the end of
// the file reads only what lies there.
//
// A read past the end is not a failure: it returns fewer bytes, and the
// decoder reports its data as cut short. A failure of the reading itself
// (an error from the system, or a file that became shorter after it was
// opened) is kept, every read after it returns nothing, and it is the cause
// decode_image reports, whatever the decoder made of the bytes it got.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace vantorel::formats {

class Source {
 public:
  // Bytes read from a file go through a buffer of this size; a read of at
  // least this much goes straight into the caller's memory.
  static constexpr std::size_t kBufferSize = std::size_t{8} << 10;

  // Reads `fd` (not owned; the caller keeps it open while the source is
  // used) up to `size` bytes, its length when it was opened. `path` is
  // only named to the read observer.
  Source(int fd, std::uint64_t size, const std::filesystem::path* path = nullptr);
  // Reads `bytes`, which must outlive the source.
  explicit Source(std::span<const std::uint8_t> bytes);

  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // Length of the data (of the window, after narrow()).
  std::uint64_t size() const { return size_; }
  std::uint64_t tell() const { return pos_; }
  std::uint64_t remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }
  bool at_end() const { return pos_ >= size_; }

  // Copies up to `n` bytes to `out` and moves past them; fewer only at the
  // end of the data or after a reading failure.
  std::size_t read(void* out, std::size_t n);
  // read() of exactly `n` bytes: false when fewer were there.
  bool read_exact(void* out, std::size_t n) { return read(out, n) == n; }

  // Moves to `pos` (from the start of the data). Positions past the end are
  // allowed: reads there return nothing.
  void seek(std::uint64_t pos) { pos_ = pos; }
  // Moves `n` bytes on; false (at the end) when fewer remain.
  bool skip(std::uint64_t n);

  // The bytes after the position that are already buffered, reading the
  // next piece first when none are: empty only at the end or after a
  // failure. The caller takes bytes with consume(); the span stays valid
  // until the next call on the source other than consume().
  std::span<const std::uint8_t> peek();
  void consume(std::size_t n) { pos_ += n; }

  // The reading failure, if one happened.
  const std::optional<std::string>& failure() const { return failure_; }
  bool failed() const { return failure_.has_value(); }

  // Limits the source to `length` bytes from `offset` (clipped to the
  // data), which become positions 0 to length; the position moves to 0.
  // For a container that holds a whole file of another format.
  void narrow(std::uint64_t offset, std::uint64_t length);

 private:
  // Reads from absolute offset `at` into `out`: the bytes read, fewer than
  // `n` only at the end of the data or on a failure.
  std::size_t fetch(std::uint64_t at, std::uint8_t* out, std::size_t n);

  int fd_ = -1;
  std::span<const std::uint8_t> memory_;
  const std::filesystem::path* path_ = nullptr;
  std::uint64_t total_ = 0;  // length of the whole file or memory
  std::uint64_t base_ = 0;   // absolute offset of position 0
  std::uint64_t size_ = 0;
  std::uint64_t pos_ = 0;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint64_t buffer_at_ = 0;  // absolute offset of buffer_[0]
  std::size_t buffered_ = 0;
  std::optional<std::string> failure_;
};

// A seam for tests: when set, every read of an input file calls it first
// with the file's path, the offset and the number of bytes it asks for, so
// that a test can change the file while it is read or see how much of it
// was read. Null (the default) calls nothing.
using ReadObserver = void (*)(const std::filesystem::path& path, std::uint64_t offset, std::size_t length);
void set_read_observer_for_testing(ReadObserver observer);

}  // namespace vantorel::formats
