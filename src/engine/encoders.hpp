// The three encoders behind encode_to_file, one file each.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "engine/file_write.hpp"
#include "engine/image.hpp"

namespace vantorel::encoders {

std::expected<void, std::string> jpeg(const Image& image, std::uint8_t quality, const std::filesystem::path& path,
                                      Publish mode);
std::expected<void, std::string> webp(const Image& image, std::uint8_t quality, const std::filesystem::path& path,
                                      Publish mode);
std::expected<void, std::string> png(const Image& image, const std::filesystem::path& path, Publish mode);

// The complete error text for a failed publish: `lead` with the system's
// cause, or the existing-output text when NoReplace found the path taken.
std::string write_failure(std::string_view lead, const WriteError& error, const std::filesystem::path& path);

}  // namespace vantorel::encoders
