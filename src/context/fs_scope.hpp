// The file-system plugin's set of paths the page may read: the global "fs"
// scope of the access table with its folder variables expanded, plus the
// paths the user drops onto the window or picks in the open dialog.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "context/access.hpp"

namespace vantorel::context {

// The user's folders that the scope's variables name. An absent or relative
// folder leaves its variable unresolved: an entry using it matches nothing.
struct UserDirs {
  std::optional<std::filesystem::path> home;      // $HOME
  std::optional<std::filesystem::path> desktop;   // $DESKTOP
  std::optional<std::filesystem::path> download;  // $DOWNLOAD
  std::optional<std::filesystem::path> document;  // $DOCUMENT

  // The platform's answer: the home folder as the output folders find it
  // (home_folder(): HOME as set, else the password database), then the XDG
  // user folders from $XDG_CONFIG_HOME/user-dirs.dirs (default
  // ~/.config/user-dirs.dirs), each defaulting to Desktop, Downloads and
  // Documents under the home folder.
  static UserDirs from_environment();
};

// Normalises an absolute path the way the kernel walks it: repeated slashes
// and "." dropped, symbolic links followed (up to 40), ".." taken after the
// link it follows; the part below the last existing folder is kept
// lexically. Percent escapes are not decoded. Nothing for a relative path, a
// path holding a NUL, a path of 4096 bytes or more, or a symbolic-link loop.
std::optional<std::filesystem::path> normalize_path(std::string_view path);

enum class AllowKind {
  FileOnly,        // the path itself
  DirectChildren,  // the path and its direct entries
  Recursive,       // the path and everything below it
};

class FsScope {
 public:
  // The table's global "fs" scope (entries with a `path` pattern; "**" any
  // number of components, "*" within one component) with the variables
  // expanded from `dirs`.
  static FsScope from_table(const AccessTable& table, const UserDirs& dirs);
  static FsScope from_table(const AccessTable& table);  // UserDirs::from_environment()

  FsScope(FsScope&&) noexcept;
  FsScope& operator=(FsScope&&) noexcept;
  ~FsScope();

  // Adds a path for the rest of the run. A relative path is ignored.
  void allow_path(std::string_view path, AllowKind kind);
  // A path dropped onto the window: a folder recursively, anything else alone.
  void allow_dropped(std::string_view path);
  // A path picked in the open dialog: a file alone, a folder with its direct
  // entries (everything below it when `recursive`).
  void allow_picked(std::string_view path, bool recursive);

  // The normalised path to open when `path` lies in the scope (and matches
  // no denied entry), else "forbidden path: {}" naming `path` as given.
  std::expected<std::filesystem::path, std::string> check(std::string_view path) const;

  struct Entry;  // internal: one compiled pattern

 private:
  FsScope();
  mutable std::unique_ptr<std::shared_mutex> mutex_;
  std::vector<Entry> allowed_;
  std::vector<Entry> denied_;
};

}  // namespace vantorel::context
