// Placeholder definitions while the context's generated data and checks are
// being written: everything here answers "not available yet" rather than
// pretending to succeed.
#include "context/context.hpp"
#include "context/fs_scope.hpp"

#include <mutex>

namespace vantorel::context {

namespace {
// Shared error text that every failing definition below returns, so callers see one message for
// anything not built yet.
constexpr const char* kPending = "the application context is not built yet";
}

// Ignores its input and always fails with kPending; parse_url below does the same.
std::expected<SemVer, std::string> parse_semver(std::string_view) { return std::unexpected(kPending); }
std::expected<Url, std::string> parse_url(std::string_view) { return std::unexpected(kPending); }
// Returns the stored port as is, so an absent port stays absent rather than becoming a scheme
// default.
std::optional<std::uint16_t> Url::effective_port() const { return port; }
std::string Url::text() const { return {}; }

// Keeps the spans it is given, but find, get and hashes_for below never consult them.
PageAssets::PageAssets(std::span<const AssetEntry> entries, std::span<const CspHash> global_hashes,
                       std::span<const PageHashes> per_page)
    : entries_(entries), global_(global_hashes), per_page_(per_page) {}
// Every name is reported missing, and get and hashes_for likewise return nothing.
const AssetEntry* PageAssets::find(std::string_view) const { return nullptr; }
std::optional<std::vector<std::uint8_t>> PageAssets::get(std::string_view) const { return std::nullopt; }
std::vector<CspHash> PageAssets::hashes_for(std::string_view) const { return {}; }
PageAssets embedded_page_assets() { return {}; }
std::string resolve_request_path(std::string_view) { return {}; }
// Any path gets the generic binary media type.
std::string_view media_type_for(std::string_view) { return "application/octet-stream"; }

std::expected<Glob, std::string> Glob::parse(std::string_view) { return std::unexpected(kPending); }
// No text ever matches.
bool Glob::matches(std::string_view) const { return false; }
const ScopeValues& AccessTable::global_scope(std::string_view) const {
  // A function-local static, so the returned reference stays valid after the call; every name gets
  // this same empty object.
  static const ScopeValues empty;
  return empty;
}
std::expected<RoutedCommand, std::string> route_command(const AccessTable&, std::string_view,
                                                        const Caller&, const PluginCommandLookup&) {
  return std::unexpected(kPending);
}
std::expected<void, std::string> check_open_url(const AccessTable&, std::string_view) {
  return std::unexpected(kPending);
}

CatalogueMap compiled_catalogues() { return {}; }
Capability compiled_capability() { return {}; }
std::expected<AccessTable, std::string> resolve_capabilities(const CatalogueMap&,
                                                             std::span<const Capability>) {
  return std::unexpected(kPending);
}

struct FsScope::Entry {};
UserDirs UserDirs::from_environment() { return {}; }
std::optional<std::filesystem::path> normalize_path(std::string_view) { return std::nullopt; }
// The shared_mutex sits behind a pointer because it cannot be moved itself, which lets the
// defaulted move operations below compile.
FsScope::FsScope() : mutex_(std::make_unique<std::shared_mutex>()) {}
FsScope::FsScope(FsScope&&) noexcept = default;
FsScope& FsScope::operator=(FsScope&&) noexcept = default;
FsScope::~FsScope() = default;
FsScope FsScope::from_table(const AccessTable&, const UserDirs&) { return FsScope(); }
// Delegates with default UserDirs; both overloads give an empty scope.
FsScope FsScope::from_table(const AccessTable& table) { return from_table(table, UserDirs{}); }
// Records nothing, as do allow_dropped and allow_picked.
void FsScope::allow_path(std::string_view, AllowKind) {}
void FsScope::allow_dropped(std::string_view) {}
void FsScope::allow_picked(std::string_view, bool) {}
// Every path is refused, whatever was allowed before.
std::expected<std::filesystem::path, std::string> FsScope::check(std::string_view) const {
  return std::unexpected(kPending);
}

WindowIcon default_window_icon() { return {}; }
CompiledConfig compiled_config() { return {}; }
std::expected<AppContext, std::string> build_context(PageAssets) { return std::unexpected(kPending); }

}  // namespace vantorel::context
