/*
 * Converts the generated constant tables into catalogue maps and a capability, and resolves
 * capabilities into an AccessTable. A Resolver walks each named permission through its catalogue,
 * recursing into groups. At each plain permission it either appends the scope values to the
 * plugin's global scope or records one grant per command and caller context under a
 * "plugin:<plugin>|<command>" key. One table and one scope id counter accumulate across all
 * capabilities given to it.
 */
#include "context/catalogue.hpp"

#include <fmt/format.h>

#include "context/generated.hpp"
#include "messages.hpp"

namespace vantorel::context {

namespace {

constexpr std::string_view kCorePrefix = "core:";
constexpr std::string_view kDefaultGroup = "default";
// Group expansion deeper than this fails, which is also how a cycle of groups ends.
constexpr int kMaxGroupDepth = 32;

std::vector<std::string> to_strings(std::span<const std::string_view> items) { return {items.begin(), items.end()}; }

std::vector<nlohmann::json> to_json(std::span<const generated::ScopeObject> objects) {
  std::vector<nlohmann::json> out;
  out.reserve(objects.size());
  for (const auto& object : objects) {
    nlohmann::json value = nlohmann::json::object();
    for (const auto& m : object.members) {
      if (m.is_bool) {
        // Assignment through operator[] means a key repeated in one object keeps its last value.
        value[std::string(m.key)] = m.flag;
      } else {
        value[std::string(m.key)] = std::string(m.text);
      }
    }
    out.push_back(std::move(value));
  }
  return out;
}

}  // namespace

CatalogueMap compiled_catalogues() {
  CatalogueMap map;
  for (const auto& cat : generated::catalogues()) {
    PermissionCatalogue out;
    // Every compiled catalogue gets a default group, possibly with no members, so
    // "<catalogue>:default" always resolves to a group.
    out.default_group = PermissionGroup{std::string(kDefaultGroup), {}, to_strings(cat.default_members)};
    for (const auto& p : cat.permissions) {
      PermissionRecord rec;
      rec.identifier = std::string(p.id);
      rec.allowed_commands = to_strings(p.allow);
      rec.denied_commands = to_strings(p.deny);
      if (p.has_allow_scope) rec.allowed_scope = to_json(p.allow_scope);
      // emplace_hint at the end suits ids in ascending order; an id that repeats keeps its first
      // record. Only an allow scope is taken from the constants, so denied_scope stays empty.
      out.permissions.emplace_hint(out.permissions.end(), rec.identifier, std::move(rec));
    }
    for (const auto& g : cat.sets) {
      out.permission_sets.emplace_hint(out.permission_sets.end(), std::string(g.id),
                                       PermissionGroup{std::string(g.id), {}, to_strings(g.members)});
    }
    map.emplace(std::string(cat.name), std::move(out));
  }
  return map;
}

Capability compiled_capability() {
  const auto& cap = generated::capability();
  Capability out;
  out.identifier = std::string(cap.id);
  out.local = cap.local;
  out.remote_urls = to_strings(cap.remote_urls);
  out.windows = to_strings(cap.windows);
  out.webviews = to_strings(cap.webviews);
  for (const auto& p : cap.permissions) {
    out.permissions.push_back(CapabilityPermission{std::string(p.id), to_json(p.allow), to_json(p.deny)});
  }
  return out;
}

namespace {

// Walks a capability's permissions over the catalogues and fills the table.
class Resolver {
 public:
  explicit Resolver(const CatalogueMap& catalogues) : catalogues_(catalogues) {}

  std::expected<void, std::string> add(const Capability& cap) {
    // A bad label pattern fails here, before any permission is expanded or any grant is added.
    auto windows = parse_all(cap.windows);
    if (!windows) return std::unexpected(windows.error());
    auto webviews = parse_all(cap.webviews);
    if (!webviews) return std::unexpected(webviews.error());
    std::vector<GrantContext> contexts;
    // A capability that is neither local nor has remote URLs yields no contexts, so its commands
    // get no grants while scope-only permissions still reach the global scopes.
    if (cap.local) contexts.push_back(GrantContext{true, std::nullopt});
    for (const std::string& pattern : cap.remote_urls) {
      auto glob = Glob::parse(pattern);
      if (!glob) return std::unexpected(glob.error());
      contexts.push_back(GrantContext{false, std::move(*glob)});
    }
    for (const CapabilityPermission& p : cap.permissions) {
      // Splitting at the last colon reads "core:app:default" as catalogue "core:app" and id
      // "default".
      std::size_t colon = p.identifier.rfind(':');
      if (colon == std::string::npos) {
        return std::unexpected(msg::fill(msg::kUnqualifiedPermission, cap.identifier, p.identifier));
      }
      // The Target carries the capability's extra scope values, so they are added to every
      // permission reached through any group this identifier expands to. It refers to locals and
      // lives only for this call.
      Target target{cap, contexts, p.allow, p.deny};
      auto done = expand(p.identifier.substr(0, colon), p.identifier.substr(colon + 1), target, 0);
      if (!done) return done;
    }
    return {};
  }

  AccessTable take() { return std::move(table_); }

 private:
  struct Target {
    const Capability& cap;
    const std::vector<GrantContext>& contexts;
    const std::vector<nlohmann::json>& extra_allow;
    const std::vector<nlohmann::json>& extra_deny;
  };

  static std::expected<std::vector<Glob>, std::string> parse_all(const std::vector<std::string>& patterns) {
    std::vector<Glob> out;
    for (const std::string& p : patterns) {
      auto glob = Glob::parse(p);
      if (!glob) return std::unexpected(glob.error());
      out.push_back(std::move(*glob));
    }
    return out;
  }

  std::expected<void, std::string> expand(std::string_view catalogue_name, std::string_view id, const Target& target,
                                          int depth) {
    if (depth > kMaxGroupDepth) {
      return std::unexpected(msg::fill(msg::kPermissionsTooDeep, catalogue_name, id));
    }
    auto cat = catalogues_.find(catalogue_name);
    if (cat == catalogues_.end()) {
      return std::unexpected(msg::fill(msg::kUnknownCatalogue, catalogue_name));
    }
    const PermissionCatalogue& catalogue = cat->second;
    const PermissionGroup* group = nullptr;
    // When a catalogue has no default group, "default" falls through to an ordinary permission or
    // set of that name; a permission wins over a set with the same id.
    if (id == kDefaultGroup && catalogue.default_group) {
      group = &*catalogue.default_group;
    } else if (auto p = catalogue.permissions.find(id); p != catalogue.permissions.end()) {
      return grant(catalogue_name, p->second, target);
    } else if (auto s = catalogue.permission_sets.find(id); s != catalogue.permission_sets.end()) {
      group = &s->second;
    }
    if (!group) return std::unexpected(msg::fill(msg::kUnknownPermission, catalogue_name, id));
    for (const std::string& member : group->members) {
      std::size_t colon = member.rfind(':');
      // An unqualified member stays in the current catalogue; a qualified one such as "fs:default"
      // switches catalogue, and the depth grows by one either way.
      auto done = colon == std::string::npos ? expand(catalogue_name, member, target, depth + 1)
                                             : expand(std::string_view(member).substr(0, colon),
                                                      std::string_view(member).substr(colon + 1), target, depth + 1);
      if (!done) return done;
    }
    return {};
  }

  std::expected<void, std::string> grant(std::string_view catalogue_name, const PermissionRecord& perm,
                                         const Target& target) {
    std::string_view plugin = catalogue_name;
    // Catalogue "core:app" grants keys of plugin "app"; other names are used as they stand.
    if (plugin.starts_with(kCorePrefix)) plugin.remove_prefix(kCorePrefix.size());

    std::vector<nlohmann::json> allow_scope = perm.allowed_scope.value_or(std::vector<nlohmann::json>{});
    std::vector<nlohmann::json> deny_scope = perm.denied_scope.value_or(std::vector<nlohmann::json>{});
    allow_scope.insert(allow_scope.end(), target.extra_allow.begin(), target.extra_allow.end());
    deny_scope.insert(deny_scope.end(), target.extra_deny.begin(), target.extra_deny.end());

    // A permission with neither allowed nor denied commands only extends the plugin's global
    // scope. Its values are appended each time it is reached, so a permission expanded twice adds
    // them twice.
    if (perm.allowed_commands.empty() && perm.denied_commands.empty()) {
      if (!allow_scope.empty() || !deny_scope.empty()) {
        ScopeValues& global = table_.global_scopes[std::string(plugin)];
        global.allow.insert(global.allow.end(), allow_scope.begin(), allow_scope.end());
        global.deny.insert(global.deny.end(), deny_scope.begin(), deny_scope.end());
      }
      return {};
    }
    // Scope values on a permission with commands apply to those commands only.
    std::optional<std::uint64_t> scope_id;
    if (!allow_scope.empty() || !deny_scope.empty()) {
      // Ids start at 1 and are taken only when some scope value exists, a new one each time, so
      // the same permission reached twice gets two scope entries.
      scope_id = next_scope_id_++;
      table_.command_scopes.emplace(*scope_id, ScopeValues{std::move(allow_scope), std::move(deny_scope)});
    }
    auto add_grants =
        [&](const std::vector<std::string>& commands,
            std::map<std::string, std::vector<CommandGrant>, std::less<>>& into) -> std::expected<void, std::string> {
      for (const std::string& command : commands) {
        for (const GrantContext& context : target.contexts) {
          // Each grant parses its own patterns, as the access authority
          // keeps them per grant.
          auto windows = parse_all(target.cap.windows);
          if (!windows) return std::unexpected(windows.error());
          auto webviews = parse_all(target.cap.webviews);
          if (!webviews) return std::unexpected(webviews.error());
          // One grant per command and context; a denied command is recorded the same way in the
          // denied map and shares the scope id.
          into[fmt::format("plugin:{}|{}", plugin, command)].push_back(
              CommandGrant{context, std::move(*windows), std::move(*webviews), scope_id});
        }
      }
      return {};
    };
    if (auto done = add_grants(perm.allowed_commands, table_.allowed_commands); !done) return done;
    return add_grants(perm.denied_commands, table_.denied_commands);
  }

  const CatalogueMap& catalogues_;
  AccessTable table_;
  std::uint64_t next_scope_id_ = 1;
};

}  // namespace

std::expected<AccessTable, std::string> resolve_capabilities(const CatalogueMap& catalogues,
                                                             std::span<const Capability> capabilities) {
  Resolver resolver(catalogues);
  for (const Capability& cap : capabilities) {
    // The first failing capability ends resolution, and its partial table is dropped.
    if (auto done = resolver.add(cap); !done) return std::unexpected(done.error());
  }
  return resolver.take();
}

}  // namespace vantorel::context
