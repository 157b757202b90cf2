#include "engine/output_paths.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include <sys/stat.h>

#include "common/home_folder.hpp"
#include "engine/console.hpp"
#include "engine/private_folder.hpp"
#include "engine/system_path.hpp"
#include "engine/utf8.hpp"
#include "messages.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

// Home/Compressed, or the fallback folder when there is no home folder.
fs::path default_folder() {
  if (auto home = home_folder()) return *home / msg::kDefaultFolderName;
  return fallback_folder();
}

// "~/rest" with HOME set and valid UTF-8 becomes HOME followed by "/rest",
// nothing normalised; anything else stays as typed.
std::string expand_home(std::string_view folder) {
  if (folder.starts_with("~/")) {
    if (const char* home = std::getenv("HOME"); home && is_valid_utf8(home)) {
      std::string out(home);
      out.append(folder.substr(1));
      return out;
    }
  }
  return std::string(folder);
}

// mkdir -p with mode 0777 before the umask. A folder that exists already,
// also one that another thread or process creates meanwhile, is success;
// anything else of that name is not a directory.
std::error_code create_folder(const fs::path& path) {
  if (const int error = system_path_error(path)) return std::error_code(error, std::generic_category());
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err == ENOENT) {
    const fs::path parent = path.parent_path();
    if (parent.empty() || parent == path) return std::error_code(err, std::generic_category());
    if (auto ec = create_folder(parent)) return ec;
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    err = errno;
  }
  if (err == EEXIST) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return {};
      err = ENOTDIR;
    }
  }
  return std::error_code(err, std::generic_category());
}

// The system temporary folder as the C++ library finds it: the first of
// TMPDIR, TMP, TEMP and TEMPDIR that is set, else /tmp; where that names no
// folder, TMPDIR all the same when set, else /tmp.
fs::path temporary_folder() {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) {
    // The named temporary folder does not exist (yet): use its name anyway;
    // creating the fallback folder creates it.
    const char* tmpdir = std::getenv("TMPDIR");
    temp = tmpdir && *tmpdir ? fs::path(tmpdir) : fs::path("/tmp");
  }
  return temp;
}

// Creates `temp` as any output folder, then the fallback folder's own two
// folders in it as this user's alone (private_folder.hpp): the temporary
// folder is shared by every user of the machine. Error: the cause.
std::expected<void, std::string> create_fallback_in(const fs::path& temp) {
  if (const std::error_code ec = create_folder(temp)) return std::unexpected(ec.message());
  return create_private_folders(temp, fs::path(msg::kFallbackFolder));
}

// The fallback folder as text, created. Error: the complete text.
std::expected<std::string, std::string> fall_back() {
  const fs::path temp = path_to_text(temporary_folder());
  if (auto made = create_fallback_in(temp); !made) {
    return std::unexpected(msg::fill(msg::kCreateTempFolderFailed, made.error()));
  }
  return path_to_text(temp / msg::kFallbackFolder);
}

// Creates the folder, else the fallback folder (warning first when `warn`).
// The fallback folder itself, chosen as the default or typed, is created as
// the fallback always is; nothing comes after it.
std::expected<std::string, std::string> create_or_fall_back(const std::string& folder, bool warn) {
  if (folder == path_to_text(fallback_folder())) return fall_back();
  const std::error_code ec = create_folder(folder);
  if (!ec) return folder;
  if (warn) {
    write_stderr_line(msg::fill(msg::kFolderFallbackWarning, folder, ec.message()));
  }
  return fall_back();
}

}  // namespace

std::expected<std::string, std::string> single_output_folder(std::string_view folder) {
  const std::string chosen = folder.empty() ? path_to_text(default_folder()) : expand_home(folder);
  return create_or_fall_back(chosen, true);
}

std::expected<std::string, std::string> watermark_output_folder(std::string_view folder) {
  const std::string chosen = folder.empty() ? path_to_text(fallback_folder()) : expand_home(folder);
  return create_or_fall_back(chosen, false);
}

fs::path batch_item_folder(std::string_view folder) {
  if (folder.empty()) return default_folder();
  return fs::path(expand_home(folder));
}

std::expected<void, std::string> create_batch_item_folder(const fs::path& folder) {
  if (folder == fallback_folder()) {
    if (auto made = create_fallback_in(temporary_folder()); !made) {
      return std::unexpected(msg::fill(msg::kCreateFolderFailed, made.error()));
    }
    return {};
  }
  if (const std::error_code ec = create_folder(folder)) {
    return std::unexpected(msg::fill(msg::kCreateFolderFailed, ec.message()));
  }
  return {};
}

fs::path fallback_folder() { return temporary_folder() / msg::kFallbackFolder; }

std::string file_stem(const fs::path& input) {
  const fs::path name = input.filename();
  if (name.empty() || name == "." || name == "..") return std::string(msg::kStemFallback);
  std::string stem = name.stem().native();
  if (stem.empty() || !is_valid_utf8(stem)) return std::string(msg::kStemFallback);
  return stem;
}

namespace {
// The time timestamp_now formats instead of the clock's, when tests fix it.
constexpr std::int64_t kClockTime = INT64_MIN;
std::atomic<std::int64_t> g_fixed_time{kClockTime};
}  // namespace

void fix_timestamp_time(std::optional<std::time_t> at) {
  g_fixed_time.store(at ? static_cast<std::int64_t>(*at) : kClockTime, std::memory_order_relaxed);
}

std::string timestamp_now() {
  const std::int64_t fixed = g_fixed_time.load(std::memory_order_relaxed);
  const std::time_t now = fixed == kClockTime ? std::time(nullptr) : static_cast<std::time_t>(fixed);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, std::string(msg::kTimestampFormat).c_str(), &local);
  return std::string(text, n);
}

std::string size_tag(std::optional<std::uint32_t> width, std::optional<std::uint32_t> height) {
  if (width && height) return msg::fill(msg::kSizeTagBoth, *width, *height);
  if (width) return msg::fill(msg::kSizeTagWidth, *width);
  if (height) return msg::fill(msg::kSizeTagHeight, *height);
  return std::string(msg::kSizeTagOriginal);
}

std::string compressed_file_name(std::string_view stem, std::string_view time, unsigned quality, std::string_view tag,
                                 std::string_view ext) {
  return msg::fill(msg::kCompressedName, stem, time, quality, tag, ext);
}

std::string watermarked_file_name(std::string_view stem, std::string_view time, std::string_view ext) {
  return msg::fill(msg::kWatermarkedName, stem, time, ext);
}

fs::path join_output(std::string_view folder, std::string_view name) { return fs::path(folder) / fs::path(name); }

std::string path_to_text(const fs::path& path) { return to_valid_utf8(path.native()); }

}  // namespace vantorel
