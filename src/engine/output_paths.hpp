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

// Rule A (get_output_path, compress_image): empty = home/Compressed (or the
// fallback), leading "~/" expanded from HOME, created recursively; on failure
// a warning on standard error and the fallback folder.
// Error: the complete "无法创建临时输出目录: {}" text.
std::expected<std::string, std::string> resolve_folder_rule_a(std::string_view folder);

// Rule B (watermark commands): empty = the fallback folder; "~/" expanded;
// silent fallback on failure.
std::expected<std::string, std::string> resolve_folder_rule_b(std::string_view folder);

// Rule C, first half (batch items): the folder as typed with a leading "~/"
// expanded as rule A does, or the default folder when empty. Not created
// yet.
std::filesystem::path choose_folder_rule_c(std::string_view folder);
// Rule C, second half: create it. Error: the complete "无法创建输出目录: {}" text.
std::expected<void, std::string> create_folder_rule_c(const std::filesystem::path& folder);

// The system temporary folder joined with "vantorel/output".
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
std::string compressed_file_name(std::string_view stem, std::string_view time, unsigned quality,
                                 std::string_view tag, std::string_view ext);
// "{stem}_watermarked_{time}.{ext}"
std::string watermarked_file_name(std::string_view stem, std::string_view time, std::string_view ext);

// The folder text joined with the name: one separator unless the folder
// already ends in one.
std::filesystem::path join_output(std::string_view folder, std::string_view name);

// A path as text, byte sequences that are not valid UTF-8 replaced by U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

}  // namespace vantorel
