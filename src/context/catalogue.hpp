// The permission catalogues of the shell and its plugins, the program's
// capability, and the resolution of the capability into the access table.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/access.hpp"

namespace vantorel::context {

struct PermissionRecord {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<nlohmann::json>> allowed_scope;
  std::optional<std::vector<nlohmann::json>> denied_scope;
  std::optional<std::vector<std::string>> platforms;  // absent: every platform
  std::optional<std::uint32_t> version;
  bool operator==(const PermissionRecord&) const = default;
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  // Permissions or groups of the same catalogue; in "core", the default
  // groups of other catalogues written "<catalogue>:default".
  std::vector<std::string> members;
  bool operator==(const PermissionGroup&) const = default;
};

struct PermissionCatalogue {
  std::optional<PermissionGroup> default_group;
  std::optional<nlohmann::json> global_scope_schema;
  std::map<std::string, PermissionRecord, std::less<>> permissions;
  std::map<std::string, PermissionGroup, std::less<>> permission_sets;
};

// Catalogue name ("core", "core:app", "fs", ...) -> catalogue.
using CatalogueMap = std::map<std::string, PermissionCatalogue, std::less<>>;

// One permission a capability names, qualified ("fs:allow-read-file",
// "core:default"), with scope values the capability adds to it.
struct CapabilityPermission {
  std::string identifier;
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct Capability {
  std::string identifier;
  bool local = true;                     // the program's own page
  std::vector<std::string> remote_urls;  // URL patterns of remote pages
  std::vector<std::string> windows;      // window label patterns
  std::vector<std::string> webviews;     // web view label patterns
  std::vector<CapabilityPermission> permissions;
};

// The 13 compiled catalogues, built from constant data (nothing is parsed).
CatalogueMap compiled_catalogues();

// The program's compiled capability.
Capability compiled_capability();

// Expands every permission the capabilities name (groups recursively,
// "X:default" to the default group of catalogue X) and collects the grants
// and scopes into an access table. Fails on an unknown catalogue, permission
// or group, on a cycle of groups, and on a pattern that does not parse.
std::expected<AccessTable, std::string> resolve_capabilities(const CatalogueMap& catalogues,
                                                             std::span<const Capability> capabilities);

}  // namespace vantorel::context
