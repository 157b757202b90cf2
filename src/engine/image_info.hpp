#pragma once

#include <expected>
#include <string>

#include "engine/records.hpp"

namespace vantorel {

// get_image_info: the file's size and, when it decodes, its dimensions.
// Error: the system's description of why the metadata cannot be read.
std::expected<ImageInfo, std::string> get_image_info(const std::string& path);

}  // namespace vantorel
