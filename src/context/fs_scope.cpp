/*
 * Decides which absolute paths the file-system plugin may open. Each checked path is first
 * resolved component by component with lstat and readlink, following links the way the kernel
 * does. Allowed and denied patterns are compiled into Entry lists of literal, glob and any-depth
 * parts, and their literal leading folders are resolved the same way. from_table fills both lists
 * from the access table; allow_path appends under the exclusive lock, while check reads under the
 * shared lock and lets a denied match win.
 */
#include "context/fs_scope.hpp"

#include <deque>
#include <fstream>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

#include "common/home_folder.hpp"
#include "messages.hpp"

namespace vantorel::context {

namespace fsys = std::filesystem;

namespace {

// Each call of normalized_components follows at most this many links; one more makes it return
// nothing, which is how a link loop ends.
constexpr int kMaxSymlinkHops = 40;
// The longest path the kernel opens (PATH_MAX); longer texts are refused
// before any work is done on them.
constexpr std::size_t kMaxPathLength = 4096;

// Splits on '/' and drops empty pieces, so "//a//b/" gives {"a", "b"} and "/" gives nothing; "."
// and ".." are kept for the caller.
std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > i) parts.emplace_back(path.substr(i, slash - i));
    i = slash + 1;
  }
  return parts;
}

std::string join(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out;
}

// The components of a normalised absolute path.
std::optional<std::vector<std::string>> normalized_components(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.size() >= kMaxPathLength ||
      path.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  // A link's target is pushed onto the front of pending, so its components are walked before the
  // rest of the original path.
  std::deque<std::string> pending;
  for (auto& p : split(path)) pending.push_back(std::move(p));
  std::vector<std::string> resolved;
  int hops = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    // At the root ".." stays at the root. Links are replaced as soon as they are met, so the pop
    // removes a component of the link's target rather than the link.
    if (part == "..") {
      if (!resolved.empty()) resolved.pop_back();
      continue;
    }
    resolved.push_back(std::move(part));
    // Every new component costs one lstat of the whole prefix. A prefix that is missing or not a
    // link stays as written, so the part below the last existing folder stays lexical.
    const std::string current = join(resolved);
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    // A symbolic link: continue the walk with its target in its place.
    if (++hops > kMaxSymlinkHops) return std::nullopt;
    // One byte more than the reported length, or 256 when the size is given as zero, so a result
    // that fills the buffer can be told from a complete one.
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = 0;
    // readlink truncates without a terminator; while the result fills the whole buffer, the buffer
    // is doubled and the call repeated.
    while ((n = ::readlink(current.c_str(), target.data(), target.size())) >= 0 &&
           static_cast<std::size_t>(n) == target.size()) {
      target.resize(target.size() * 2);
    }
    if (n < 0) return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    // Trace: for /a/l/../b with l linking to /x/y, l is dropped from {a, l}, the absolute target
    // clears the rest, and pending becomes {x, y, .., b}; with plain folders the result is /x/b. A
    // relative target is walked from l's folder.
    resolved.pop_back();
    if (!target.empty() && target.front() == '/') resolved.clear();
    auto parts = split(target);
    pending.insert(pending.begin(), parts.begin(), parts.end());
  }
  return resolved;
}

bool has_wildcard(std::string_view component) { return component.find_first_of("*?[") != std::string_view::npos; }

}  // namespace

std::optional<fsys::path> normalize_path(std::string_view path) {
  auto parts = normalized_components(path);
  if (!parts) return std::nullopt;
  return fsys::path(join(*parts));
}

// ---------------------------------------------------------------- user folders

namespace {

std::optional<fsys::path> absolute_dir(const char* text) {
  if (!text || text[0] != '/') return std::nullopt;
  return fsys::path(text);
}

// One value of user-dirs.dirs: "$HOME/Name" or an absolute path, in quotes.
std::optional<fsys::path> user_dir_value(std::string_view value, const fsys::path& home) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  value = value.substr(1, value.size() - 2);
  std::string text;
  // A backslash is dropped and the character after it is kept as is; a backslash in last place
  // stays.
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    text.push_back(value[i]);
  }
  // "$HOME/Music" gives the home folder plus "/Music"; "$HOME" and "$HOME/" give the home folder.
  // "$HOMEX" fails both tests and is then refused as not absolute.
  if (text == "$HOME" || text.starts_with("$HOME/")) {
    std::string rest = text.substr(5);
    return rest.empty() || rest == "/" ? home : fsys::path(home.string() + rest);
  }
  if (!text.empty() && text.front() == '/') return fsys::path(text);
  return std::nullopt;
}

}  // namespace

UserDirs UserDirs::from_environment() {
  UserDirs dirs;
  dirs.home = home_folder();
  // The scope's entries are absolute: a relative home folder resolves none
  // of the variables, and no folder is looked for below it.
  if (!dirs.home || !dirs.home->is_absolute()) return dirs;
  const fsys::path& home = *dirs.home;
  dirs.desktop = home / "Desktop";
  dirs.download = home / "Downloads";
  dirs.document = home / "Documents";

  fsys::path config = absolute_dir(std::getenv("XDG_CONFIG_HOME")).value_or(home / ".config");
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    std::string_view view(line);
    // On an all-blank line find_first_not_of gives npos, min clamps it to the size, and the view
    // becomes empty.
    view.remove_prefix(std::min(view.find_first_not_of(" \t"), view.size()));
    if (view.empty() || view.front() == '#') continue;
    std::size_t eq = view.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = view.substr(0, eq);
    std::string_view value = view.substr(eq + 1);
    // For a value of blanks only, npos + 1 wraps to 0 and the value becomes empty, which
    // user_dir_value refuses.
    value = value.substr(0, value.find_last_not_of(" \t\r") + 1);
    auto dir = user_dir_value(value, home);
    if (!dir) continue;
    // A later line for the same key replaces an earlier one; unknown keys change nothing.
    if (key == "XDG_DESKTOP_DIR") dirs.desktop = dir;
    if (key == "XDG_DOWNLOAD_DIR") dirs.download = dir;
    if (key == "XDG_DOCUMENTS_DIR") dirs.document = dir;
  }
  return dirs;
}

// ---------------------------------------------------------------- scope

struct FsScope::Entry {
  struct Part {
    enum Kind { Literal, Pattern, AnyDepth } kind = Literal;
    std::string text;
    std::optional<Glob> glob;  // Pattern
  };
  std::vector<Part> parts;

  bool matches(const std::vector<std::string>& path) const { return match(path, 0, 0); }

 private:
  // Recursive match over path index pi and part index ei; both ends must be reached together, so
  // lengths have to agree.
  bool match(const std::vector<std::string>& path, std::size_t pi, std::size_t ei) const {
    if (ei == parts.size()) return pi == path.size();
    const Part& part = parts[ei];
    // Tries every count of consumed components, from none to all, so {home, u, **} matches /home/u
    // as well as /home/u/a/b.
    if (part.kind == Part::AnyDepth) {
      for (std::size_t k = pi; k <= path.size(); ++k) {
        if (match(path, k, ei + 1)) return true;
      }
      return false;
    }
    if (pi == path.size()) return false;
    const bool ok = part.kind == Part::Literal ? part.text == path[pi] : part.glob->matches(path[pi]);
    return ok && match(path, pi + 1, ei + 1);
  }
};

namespace {

using Entry = FsScope::Entry;

// Compiles a scope pattern: a leading folder variable is expanded (its value
// taken literally), the literal folders before the first wildcard are
// normalised like a checked path, "**" matches any number of components and
// a component with "*", "?" or "[" is a glob within that component.
std::optional<Entry> compile_pattern(std::string_view pattern, const UserDirs& dirs) {
  std::vector<std::string> literal_prefix;
  std::string_view rest = pattern;
  // The variable must be the whole first component: "$HOMEx/y" names no known variable and
  // compiles to nothing.
  if (rest.starts_with('$')) {
    std::size_t end = rest.find('/');
    std::string_view name = rest.substr(1, end == std::string_view::npos ? rest.npos : end - 1);
    const std::optional<fsys::path>* value = nullptr;
    if (name == "HOME") value = &dirs.home;
    if (name == "DESKTOP") value = &dirs.desktop;
    if (name == "DOWNLOAD") value = &dirs.download;
    if (name == "DOCUMENT") value = &dirs.document;
    if (!value || !*value || !(*value)->is_absolute()) return std::nullopt;  // unresolved: matches nothing
    literal_prefix = split((*value)->string());
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  } else if (!rest.starts_with('/')) {
    return std::nullopt;
  }
  Entry entry;
  bool in_prefix = true;
  for (std::string& part : split(rest)) {
    if (part == ".") continue;
    // ".." is applied lexically inside the literal prefix; after a wildcard it invalidates the
    // pattern.
    if (part == "..") {
      if (!in_prefix) return std::nullopt;
      if (!literal_prefix.empty()) literal_prefix.pop_back();
      continue;
    }
    if (in_prefix && !has_wildcard(part)) {
      literal_prefix.push_back(std::move(part));
      continue;
    }
    in_prefix = false;
    if (part == "**") {
      if (entry.parts.empty() || entry.parts.back().kind != Entry::Part::AnyDepth) {
        entry.parts.push_back({Entry::Part::AnyDepth, part, std::nullopt});
      }
    } else if (has_wildcard(part)) {
      auto glob = Glob::parse(part);
      if (!glob) return std::nullopt;
      entry.parts.push_back({Entry::Part::Pattern, part, std::move(*glob)});
    } else {
      entry.parts.push_back({Entry::Part::Literal, std::move(part), std::nullopt});
    }
  }
  // The literal prefix goes through the same link-following walk as a checked path, so patterns
  // meet paths that check has already resolved. A prefix of 4096 bytes or more drops the pattern.
  auto base = normalized_components(join(literal_prefix));
  if (!base) return std::nullopt;
  std::vector<Entry::Part> parts;
  for (auto& b : *base) parts.push_back({Entry::Part::Literal, std::move(b), std::nullopt});
  parts.insert(parts.end(), std::make_move_iterator(entry.parts.begin()), std::make_move_iterator(entry.parts.end()));
  entry.parts = std::move(parts);
  return entry;
}

std::optional<std::string> scope_path(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object()) {
    auto it = value.find("path");
    if (it != value.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

// std::shared_mutex cannot be moved, so holding it through a unique_ptr lets the defaulted moves
// work.
FsScope::FsScope() : mutex_(std::make_unique<std::shared_mutex>()) {}
FsScope::FsScope(FsScope&&) noexcept = default;
FsScope& FsScope::operator=(FsScope&&) noexcept = default;
FsScope::~FsScope() = default;

FsScope FsScope::from_table(const AccessTable& table, const UserDirs& dirs) {
  FsScope scope;
  const ScopeValues& values = table.global_scope("fs");
  // One loop fills both lists. A value whose pattern fails to compile, such as one with an
  // unresolved variable, is left out of its list.
  for (const auto& [from, into] :
       {std::pair{&values.allow, &scope.allowed_}, std::pair{&values.deny, &scope.denied_}}) {
    for (const nlohmann::json& value : *from) {
      auto pattern = scope_path(value);
      if (!pattern) continue;
      if (auto entry = compile_pattern(*pattern, dirs)) into->push_back(std::move(*entry));
    }
  }
  return scope;
}

FsScope FsScope::from_table(const AccessTable& table) { return from_table(table, UserDirs::from_environment()); }

void FsScope::allow_path(std::string_view path, AllowKind kind) {
  auto base = normalized_components(path);
  if (!base) return;
  Entry exact;
  for (auto& b : *base) exact.parts.push_back({Entry::Part::Literal, std::move(b), std::nullopt});
  std::vector<Entry> added;
  // Recursive adds one entry ending in "**", covering the folder and everything below it;
  // DirectChildren adds the exact path plus one with a trailing "*" part.
  if (kind == AllowKind::Recursive) {
    exact.parts.push_back({Entry::Part::AnyDepth, "**", std::nullopt});
    added.push_back(std::move(exact));
  } else {
    if (kind == AllowKind::DirectChildren) {
      Entry children = exact;
      children.parts.push_back({Entry::Part::Pattern, "*", Glob::parse("*").value()});
      added.push_back(std::move(children));
    }
    added.push_back(std::move(exact));
  }
  std::unique_lock lock(*mutex_);
  for (auto& e : added) allowed_.push_back(std::move(e));
}

void FsScope::allow_dropped(std::string_view path) {
  std::error_code ec;
  // With an error code, a failed stat counts as not a folder, so the path is allowed alone.
  const bool folder = fsys::is_directory(fsys::path(path), ec);
  allow_path(path, folder ? AllowKind::Recursive : AllowKind::FileOnly);
}

void FsScope::allow_picked(std::string_view path, bool recursive) {
  std::error_code ec;
  if (!fsys::is_directory(fsys::path(path), ec)) {
    allow_path(path, AllowKind::FileOnly);
  } else {
    allow_path(path, recursive ? AllowKind::Recursive : AllowKind::DirectChildren);
  }
}

// Denied entries are tried first, so a path in both lists is refused, as is a path in neither.
std::expected<fsys::path, std::string> FsScope::check(std::string_view path) const {
  auto forbidden = [&] { return std::unexpected(msg::fill(msg::kForbiddenPath, path)); };
  auto parts = normalized_components(path);
  if (!parts) return forbidden();
  std::shared_lock lock(*mutex_);
  for (const Entry& e : denied_) {
    if (e.matches(*parts)) return forbidden();
  }
  for (const Entry& e : allowed_) {
    if (e.matches(*parts)) return fsys::path(join(*parts));
  }
  return forbidden();
}

}  // namespace vantorel::context
