// The user's home folder.
#pragma once

#include <filesystem>
#include <optional>

namespace vantorel {

// HOME when it is set and not empty, taken as it is (a relative value too);
// else the password database's folder for this user; nothing when neither
// names one.
std::optional<std::filesystem::path> home_folder();

}  // namespace vantorel
