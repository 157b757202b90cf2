/*
 * Assembles the application context in a fixed order and returns the first failure wrapped in a
 * message for that step; the compiled configuration must be read before its development URL and
 * version can be parsed.
 */
#include "context/context.hpp"

#include "messages.hpp"

namespace vantorel::context {

namespace generated {
PackageIdentity package_texts();  // generated from context/config.json
}

std::expected<AppContext, std::string> build_context(PageAssets assets) {
  AppContext ctx;
  ctx.config = compiled_config();

  auto dev_url = parse_url(ctx.config.build.dev_url_text);
  if (!dev_url) return std::unexpected(msg::fill(msg::kContextDevServer, dev_url.error()));
  ctx.config.build.dev_url = std::move(*dev_url);

  auto version = parse_semver(ctx.config.version);
  if (!version) return std::unexpected(msg::fill(msg::kContextVersion, version.error()));
  ctx.package = generated::package_texts();
  // The generated package texts keep their other fields, while name and version come from the
  // configuration.
  ctx.package.name = ctx.config.product_name;
  ctx.package.version = std::move(*version);

  ctx.assets = std::make_unique<const PageAssets>(assets);
  ctx.default_window_icon = default_window_icon();

  ctx.catalogues = compiled_catalogues();
  const Capability capability = compiled_capability();
  // The one compiled capability is passed as a one-element span.
  auto table = resolve_capabilities(ctx.catalogues, std::span(&capability, 1));
  if (!table) return std::unexpected(msg::fill(msg::kContextAccessTable, table.error()));
  ctx.access = std::move(*table);
  return ctx;
}

}  // namespace vantorel::context
