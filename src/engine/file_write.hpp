// Publishing output files whole: data goes to a temporary file in the
// destination folder, which is then renamed into place. A failed write
// leaves no partial file, and two writers of one path never interleave.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace vantorel {

enum class Publish {
  Replace,    // the last complete write wins
  NoReplace,  // fail with AlreadyExists when something is at the path
};

struct WriteError {
  enum class Kind {
    Create,         // the temporary file could not be created
    Write,          // writing or flushing failed
    AlreadyExists,  // NoReplace and the path is taken
    Publish,        // the rename into place failed
  };
  Kind kind;
  std::string cause;  // the system's description
};

// Writes `bytes` to `path` in one go.
std::expected<void, WriteError> write_file_atomic(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> bytes, Publish mode);

// Sink for encoders that stream their output: returns false when a write
// failed (the error is then kept by the writer).
using ByteSink = std::function<bool(std::span<const std::uint8_t>)>;

// Creates the temporary file, lets `produce` stream into it through an
// 8 KiB buffer, then publishes. `produce` returns an error text (an encoder
// failure) or nothing; its text is handed back unchanged as the unexpected
// value's second alternative.
struct StreamError {
  bool from_producer = false;  // true: `producer_error` holds the encoder's text
  std::string producer_error;
  WriteError write{WriteError::Kind::Write, {}};
};
std::expected<void, StreamError> write_file_streamed(
    const std::filesystem::path& path, Publish mode,
    const std::function<std::expected<void, std::string>(const ByteSink&)>& produce);

}  // namespace vantorel
