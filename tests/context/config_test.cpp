// The compiled configuration, package identity, window icon and the parsers
// of the values build_context parses.
#include <gtest/gtest.h>

#include "context/context.hpp"

namespace vantorel::context {
namespace {

// The context is built once per binary. Unlike the access tests, a failed build is reported with
// its error text through EXPECT before value() is reached.
const AppContext& context() {
  static const AppContext ctx = [] {
    auto built = build_context(PageAssets());
    EXPECT_TRUE(built.has_value()) << built.error();
    return std::move(built.value());
  }();
  return ctx;
}

TEST(Config, OneMainWindowEqualToTheReaderDefaultsWithTheProductTitle) {
  const CompiledConfig& config = context().config;
  // The configuration holds a single window, and its settings are the reader defaults apart from
  // the product title.
  ASSERT_EQ(config.app.windows.size(), 1u);
  const WindowSettings& w = config.app.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "vantorel");
  EXPECT_EQ(w.width, 800.0);
  EXPECT_EQ(w.height, 600.0);
  EXPECT_TRUE(w.create && w.resizable && w.visible && w.decorations && w.drag_drop_enabled && w.focus);
  EXPECT_FALSE(w.incognito || w.fullscreen || w.transparent || w.always_on_top || w.center);
  EXPECT_FALSE(w.theme.has_value());
  EXPECT_FALSE(w.devtools.has_value());
  EXPECT_EQ(w.title_bar_style, TitleBarStyle::Visible);

  // A window read from an object holding only the title equals it.
  WindowSettings only_title;
  // A default-constructed WindowSettings with only the title set must compare equal. Any default
  // changed elsewhere in the reader breaks this equality.
  only_title.title = "vantorel";
  EXPECT_EQ(w, only_title);
}

TEST(Config, IdentityBuildBundleAndSecurity) {
  const AppContext& ctx = context();
  const CompiledConfig& c = ctx.config;
  EXPECT_EQ(c.product_name, "vantorel");
  EXPECT_EQ(c.version, "0.1.0");
  EXPECT_EQ(c.identifier, "com.kestrova.vantorel");
  EXPECT_FALSE(c.schema || c.main_binary_name);
  EXPECT_TRUE(c.plugins.empty());

  // The dev URL keeps its original text alongside the parsed parts. The trailing "/" becomes the
  // path, and the port 1420 is held as a uint16.
  EXPECT_EQ(c.build.dev_url_text, "http://localhost:1420/");
  EXPECT_EQ(c.build.dev_url.scheme, "http");
  EXPECT_EQ(c.build.dev_url.host, "localhost");
  EXPECT_EQ(c.build.dev_url.port, std::uint16_t{1420});
  EXPECT_EQ(c.build.dev_url.path, "/");
  EXPECT_EQ(c.build.frontend_dist, "../dist");
  EXPECT_FALSE(c.build.before_dev_command || c.build.before_build_command || c.build.before_bundle_command);
  EXPECT_FALSE(c.build.remove_unused_commands);

  EXPECT_EQ(c.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                      "icons/icon.icns", "icons/icon.ico"}));

  const SecuritySettings& s = c.app.security;
  EXPECT_FALSE(s.csp || s.dev_csp || s.headers);
  EXPECT_FALSE(s.freeze_prototype || s.disable_policy_rewriting || s.asset_protocol.enabled);
  EXPECT_TRUE(s.asset_protocol.scope.empty());
  EXPECT_EQ(s.pattern, BridgePattern::Direct);
  EXPECT_TRUE(s.capabilities.empty());
  EXPECT_FALSE(c.app.tray_icon || c.app.expose_global_bridge || c.app.macos_private_api || c.app.gtk_app_id);

  // There is no app icon and no plugin global scripts, but the page assets must always be present.
  EXPECT_FALSE(ctx.app_icon.has_value());
  EXPECT_FALSE(ctx.plugin_global_scripts.has_value());
  ASSERT_NE(ctx.assets, nullptr);
}

TEST(Config, PackageIdentity) {
  const PackageIdentity& p = context().package;
  EXPECT_EQ(p.name, "vantorel");
  EXPECT_EQ(p.package_name, "vantorel");
  // The SemVer fields are major, minor and patch, followed by empty prerelease and build strings.
  EXPECT_EQ(p.version, (SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(p.authors, "you");
  // Only the byte length of the description is pinned, not its text.
  EXPECT_EQ(p.description.size(), 11u);
}

// A second build from fresh assets must give the same windows and allowed commands, so the build
// depends on nothing that changes between calls.
TEST(Config, SecondBuildIsEqual) {
  auto again = build_context(PageAssets());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->config.app.windows, context().config.app.windows);
  EXPECT_EQ(again->access.allowed_commands, context().access.allowed_commands);
}

TEST(WindowIcon, ThirtyTwoSquareStraightRgbaWithClearTransparentPixels) {
  const WindowIcon icon = context().default_window_icon;
  ASSERT_NE(icon.rgba, nullptr);
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 × 32 pixels × 4 bytes of RGBA gives 4096 bytes.
  ASSERT_EQ(icon.size_bytes(), 4096u);
  // Pointer equality is checked rather than byte equality, so the icon refers to the same buffer
  // every time.
  EXPECT_EQ(icon.rgba, default_window_icon().rgba) << "referenced in place, not copied";
  int opaque = 0, clear = 0;
  for (std::size_t i = 0; i < icon.size_bytes(); i += 4) {
    const std::uint8_t* px = icon.rgba + i;
    if (px[3] == 255) ++opaque;
    // Fully transparent pixels must also have zero colour bytes, which means the colours are
    // straight RGBA rather than premultiplied.
    if (px[3] == 0) {
      ++clear;
      EXPECT_EQ(px[0] | px[1] | px[2], 0) << "pixel " << i / 4;
    }
  }
  EXPECT_GT(opaque, 500);  // the logo fills most of the square
  EXPECT_GT(clear, 0);     // its rounded corners are transparent
}

TEST(SemVerParse, AcceptsAndRejects) {
  EXPECT_EQ(parse_semver("0.1.0"), (SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(parse_semver("10.20.30-rc.1+build.5"), (SemVer{10, 20, 30, "rc.1", "build.5"}));
  EXPECT_EQ(parse_semver("1.0.0-0a.x-y"), (SemVer{1, 0, 0, "0a.x-y", ""}));
  // Leading zeros are refused in numbers and in a numeric prerelease identifier such as "01",
  // though "0a" above passes because it is not purely numeric. Empty prerelease, build or
  // dot-separated parts, a "v" prefix, leading space, a negative part and a number too large to
  // hold are all refused.
  for (const char* bad : {"", "0.1", "0.1.0.0", "01.1.0", "0.1.x", "0.1.0-", "0.1.0-01", "0.1.0+", "0.1.0-a..b",
                          "v0.1.0", " 0.1.0", "0.1.-1", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
  }
}

TEST(UrlParse, AcceptsAndRejects) {
  // Scheme and host are lowercased, while path, query and fragment are split off without any
  // change in case.
  auto u = parse_url("HTTPS://Example.COM:8443/a/b?x=1#top");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "example.com");
  EXPECT_EQ(u->port, std::uint16_t{8443});
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_EQ(u->query, "x=1");
  EXPECT_EQ(u->fragment, "top");

  auto mail = parse_url("mailto:someone@example.com");
  ASSERT_TRUE(mail);
  EXPECT_FALSE(mail->has_authority);
  EXPECT_EQ(mail->path, "someone@example.com");
  // IPv6 hosts keep their brackets, and a missing port stays empty rather than taking the scheme's
  // default.
  EXPECT_EQ(parse_url("http://[::1]:1420")->host, "[::1]");
  EXPECT_EQ(parse_url("http://localhost")->port, std::nullopt) << "no port invented for the scheme";

  // Refused inputs include a scheme starting with a digit, an empty host, "http:" without "//", a
  // space, port 65536, a non-digit port, an unclosed bracket, an empty scheme, a percent escape in
  // the host and a newline in the path.
  for (const char* bad : {"", "1http://x", "http://", "http:x", "http://a b/", "http://host:65536/", "http://host:12x/",
                          "http://[::1/", "://x", "http://exa%6dple.com/", "http://x/\n"}) {
    EXPECT_FALSE(parse_url(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace vantorel::context
