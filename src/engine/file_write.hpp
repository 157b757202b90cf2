// Publishing output files whole. The data goes to an unnamed file in the
// destination folder (O_TMPFILE), which gets its name with linkat only once
// it is complete: a failed write, and a run killed half way (or a power
// loss), leaves nothing in the folder, and two writers of one path never
// interleave. Where the file system has no unnamed files, a hidden named
// temporary file beside the output takes its place and is renamed into
// place, and can be left behind when the run is killed. Replacing an existing
// file links the finished data to a hidden name and renames it over the
// output; a kill between those two calls leaves that hidden file too.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <span>
#include <string>

namespace vantorel {

class OutputClaims;

// How a file is published.
struct Publish {
  enum class Mode {
    Replace,    // the last complete write wins
    NoReplace,  // fail with AlreadyExists when something is at the path
  };
  Mode mode = Mode::Replace;
  // When set, the published name is recorded there, and a name recorded
  // there is never published again: publishing onto it fails with
  // AlreadyExists, in either mode.
  OutputClaims* claims = nullptr;

  static const Publish Replace;
  static const Publish NoReplace;

  // This mode, recording in and respecting `c`.
  Publish claimed_in(OutputClaims& c) const { return Publish{mode, &c}; }

  bool operator==(const Publish&) const = default;
};

inline const Publish Publish::Replace{Publish::Mode::Replace, nullptr};
inline const Publish Publish::NoReplace{Publish::Mode::NoReplace, nullptr};

// The names that one group of writers (the items of one batch) has
// published, each as its folder's identity (device and inode, which stay the
// same while the folder exists) and its name in that folder, so that no
// spelling of the folder ("out", "./out", a symbolic link) leads one writer
// to replace another's file. The files themselves are not identified: one
// that another program replaces or removes frees its inode, which may come
// back at any other name. Checking the name and publishing happen under one
// lock: of several writers racing for one name exactly one wins.
class OutputClaims {
 public:
  // True when the name at `path` (its folder followed through symbolic
  // links, as publishing does) is one published through this record.
  bool holds(const std::filesystem::path& path) const;

  struct Name {
    std::uint64_t device = 0;  // the folder's
    std::uint64_t inode = 0;   // the folder's
    std::string name;          // the file's name in the folder
    auto operator<=>(const Name&) const = default;
  };

 private:
  friend struct ClaimedPublish;  // file_write.cpp: publishes under the lock

  mutable std::mutex mutex_;
  std::set<Name> names_;
};

struct WriteError {
  enum class Kind {
    Create,         // the file could not be created
    Write,          // writing or flushing failed
    AlreadyExists,  // NoReplace and the path is taken, or the path is a claimed name
    Publish,        // giving the file its name failed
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

// Creates the file, lets `produce` stream into it through an 8 KiB buffer,
// then publishes. `produce` returns an error text (an encoder failure) or
// nothing; its text is handed back unchanged.
struct StreamError {
  bool from_producer = false;  // true: `producer_error` holds the encoder's text
  std::string producer_error;
  WriteError write{WriteError::Kind::Write, {}};
};
std::expected<void, StreamError> write_file_streamed(
    const std::filesystem::path& path, Publish mode,
    const std::function<std::expected<void, std::string>(const ByteSink&)>& produce);

// Whether unnamed files may be used where the file system offers them
// (default true). Tests switch it off to run the named-file fallback on any
// file system; it applies to files created afterwards.
void allow_unnamed_files(bool allowed);

}  // namespace vantorel
