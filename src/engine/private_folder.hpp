// Folders of the current user's own inside a folder that every user may
// write to, such as the system temporary folder. Another user could have made
// the folder first, or put a symbolic link to a folder of theirs at its name:
// writing there would hand them this user's files. So each folder is created
// with mode 0700 and used only when it is a real folder (no symbolic link)
// that belongs to this user. Each one is opened relative to the one before
// without following a link and checked through that descriptor, so what was
// checked is what the next step works in; once the first folder below the
// shared one is this user's, no other user can change what is below it.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vantorel {

// Creates each folder of `relative` (a relative path) in turn below `base`,
// which must exist and may be reached through links, with mode 0700. One that
// exists already is used when it is this user's real folder; its mode is then
// narrowed to 0700 when it allows more. Error: the cause, the system's text
// or "{} is a symbolic link" / "{} belongs to another user" with the path of
// the refused folder.
std::expected<void, std::string> create_private_folders(const std::filesystem::path& base,
                                                        const std::filesystem::path& relative);

// The user the folders must belong to: nullopt (the default) is the
// process's effective user, who owns every folder it creates. Tests name
// another user to see a folder of someone else's refused.
void set_private_folder_owner_for_testing(std::optional<uid_t> owner);

}  // namespace vantorel
