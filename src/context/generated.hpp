// The constant data that the build generates from context/ (catalogues and
// capability); read by catalogue.cpp, which builds the run-time records.
#pragma once

#include <span>
#include <string_view>

namespace vantorel::context::generated {

// A JSON object whose members are texts or booleans.
struct ScopeMember {
  std::string_view key;
  std::string_view text;  // when !is_bool
  bool is_bool = false;
  bool flag = false;  // when is_bool
};

struct ScopeObject {
  std::span<const ScopeMember> members;
};

struct Permission {
  std::string_view id;
  std::span<const std::string_view> allow;
  std::span<const std::string_view> deny;
  bool has_allow_scope = false;
  std::span<const ScopeObject> allow_scope;
};

struct Group {
  std::string_view id;
  std::span<const std::string_view> members;
};

struct Catalogue {
  std::string_view name;
  std::span<const std::string_view> default_members;
  std::span<const Permission> permissions;  // sorted by id
  std::span<const Group> sets;              // sorted by id
};

struct CapabilityPermission {
  std::string_view id;
  std::span<const ScopeObject> allow;
  std::span<const ScopeObject> deny;
};

struct Capability {
  std::string_view id;
  bool local = true;
  std::span<const std::string_view> remote_urls;
  std::span<const std::string_view> windows;
  std::span<const std::string_view> webviews;
  std::span<const CapabilityPermission> permissions;
};

std::span<const Catalogue> catalogues();
const Capability& capability();

}  // namespace vantorel::context::generated
