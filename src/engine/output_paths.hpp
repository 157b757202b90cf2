// Output folders and output file names.
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// Every output folder is created with its missing parents (mode 0777 less
// the umask; one that exists, or that another thread creates meanwhile, is
// success), and a leading "~/" in the folder argument is expanded from HOME
// when HOME is set and valid UTF-8. They differ in their default and in what
// a folder that cannot be created does.

// The folder of a single compressed image (get_output_path, compress_image):
// empty = "Compressed" in the home folder (the fallback folder without one);
// a folder that cannot be created is reported on standard error and the
// fallback folder is used instead. A default folder is made text first
// (ill-formed UTF-8 replaced), and that text is created and returned.
// Error: the complete "无法创建临时输出目录: {}" text (the fallback failed too).
std::expected<std::string, std::string> single_output_folder(std::string_view folder);

// The folder of a watermarked image: empty = the fallback folder; a folder
// that cannot be created gives the fallback folder without a word. Text as
// single_output_folder's. Error: as single_output_folder.
std::expected<std::string, std::string> watermark_output_folder(std::string_view folder);

// The folder of one batch item, chosen but not created yet (the batch prints
// it first): empty = "Compressed" in the home folder (the fallback folder
// without one), as a path with its bytes unchanged.
std::filesystem::path batch_item_folder(std::string_view folder);
// Creates a batch item's folder; there is no fallback. The fallback folder
// (the default without a home folder) is created as below.
// Error: the complete "无法创建输出目录: {}" text.
std::expected<void, std::string> create_batch_item_folder(const std::filesystem::path& folder);

// The system temporary folder (TMPDIR when set) joined with "vantorel/output".
// The temporary folder is created as any output folder; "vantorel" and
// "output" in it are this user's alone, since every user shares the temporary
// folder: each is created with mode 0700 (one of this user's with a wider
// mode is narrowed to it), and one that is a symbolic link or another user's
// is refused with a cause that says so ("{} is a symbolic link", "{} belongs
// to another user"), as a fallback folder that cannot be created.
std::filesystem::path fallback_folder();

// The input's file name without its last extension; "output" when there is
// no file name or the stem is not valid UTF-8.
std::string file_stem(const std::filesystem::path& input);

// The local time as "%Y%m%d_%H%M%S".
std::string timestamp_now();
// Makes timestamp_now format `at` (seconds since the epoch) instead of the
// clock's time, for tests that need to know or repeat the names given;
// nullopt gives the clock back.
void fix_timestamp_time(std::optional<std::time_t> at);

// "{w}x{h}", "w{w}", "h{h}" or "original", from the requested sizes.
std::string size_tag(std::optional<std::uint32_t> width, std::optional<std::uint32_t> height);

// "{stem}_{time}_Q{quality}_{tag}.{ext}"
std::string compressed_file_name(std::string_view stem, std::string_view time, unsigned quality, std::string_view tag,
                                 std::string_view ext);
// "{stem}_watermarked_{time}.{ext}"
std::string watermarked_file_name(std::string_view stem, std::string_view time, std::string_view ext);

// The folder text joined with the name: one separator unless the folder
// already ends in one.
std::filesystem::path join_output(std::string_view folder, std::string_view name);

// A path as text, byte sequences that are not valid UTF-8 replaced by U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

}  // namespace vantorel
