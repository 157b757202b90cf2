// The application context compiled into the program: configuration, package
// identity, page assets, default window icon and access data. Built once at
// start by build_context and handed to the shell, which only reads it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/access.hpp"
#include "context/catalogue.hpp"
#include "context/page_assets.hpp"
#include "context/parse.hpp"

namespace vantorel::context {

enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default, FluentOverlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

struct LogicalPoint {
  double x = 0, y = 0;
  bool operator==(const LogicalPoint&) const = default;
};

struct LogicalSize {
  double width = 0, height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Rgba> color;
  bool operator==(const WindowEffects&) const = default;
};

// One window of the configuration. The member initialisers are the window
// reader's defaults for an absent key (JSON key in the comment); the compiled
// window differs from them only in its title.
struct WindowSettings {
  std::string label = "main";                                         // label
  bool create = true;                                                 // create
  std::string url = "index.html";                                     // url: a page of the own assets
  std::string title;                                                  // title
  double width = 800;                                                 // width (logical pixels)
  double height = 600;                                                // height
  std::optional<double> x;                                            // x
  std::optional<double> y;                                            // y
  bool center = false;                                                // center
  std::optional<double> min_width;                                    // minWidth
  std::optional<double> min_height;                                   // minHeight
  std::optional<double> max_width;                                    // maxWidth
  std::optional<double> max_height;                                   // maxHeight
  std::optional<std::variant<bool, LogicalSize>> prevent_overflow;    // preventOverflow
  bool resizable = true;                                              // resizable
  bool maximizable = true;                                            // maximizable
  bool minimizable = true;                                            // minimizable
  bool closable = true;                                               // closable
  bool fullscreen = false;                                            // fullscreen
  bool maximized = false;                                             // maximized
  bool focus = true;                                                  // focus
  bool focusable = true;                                              // focusable
  bool transparent = false;                                           // transparent
  bool visible = true;                                                // visible
  bool decorations = true;                                            // decorations
  bool shadow = true;                                                 // shadow
  bool always_on_bottom = false;                                      // alwaysOnBottom
  bool always_on_top = false;                                         // alwaysOnTop
  bool visible_on_all_workspaces = false;                             // visibleOnAllWorkspaces
  bool content_protected = false;                                     // contentProtected
  bool skip_taskbar = false;                                          // skipTaskbar
  std::optional<std::string> window_classname;                        // windowClassname
  std::optional<Theme> theme;                                         // theme (absent: follow the system)
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;             // titleBarStyle
  std::optional<LogicalPoint> traffic_light_position;                 // trafficLightPosition
  bool hidden_title = false;                                          // hiddenTitle
  bool accept_first_mouse = false;                                    // acceptFirstMouse
  std::optional<std::string> tabbing_identifier;                      // tabbingIdentifier
  std::optional<std::string> additional_browser_args;                 // additionalBrowserArgs
  std::optional<WindowEffects> window_effects;                        // windowEffects
  bool incognito = false;                                             // incognito
  std::optional<std::string> parent;                                  // parent
  std::optional<std::string> proxy_url;                               // proxyUrl
  bool zoom_hotkeys_enabled = false;                                  // zoomHotkeysEnabled
  bool browser_extensions_enabled = false;                            // browserExtensionsEnabled
  bool use_https_scheme = false;                                      // useHttpsScheme
  std::optional<bool> devtools;                                       // devtools (absent: the shell's default)
  std::optional<Rgba> background_color;                               // backgroundColor
  std::optional<BackgroundThrottling> background_throttling;          // backgroundThrottling
  bool scripts_disabled = false;                                      // scriptsDisabled
  bool drag_drop_enabled = true;                                      // dragDropEnabled
  bool allow_link_preview = true;                                     // allowLinkPreview
  bool disable_input_accessory_view = false;                          // disableInputAccessoryView
  std::optional<std::string> data_directory;                          // dataDirectory
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;  // dataStoreIdentifier
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;          // scrollBarStyle

  bool operator==(const WindowSettings&) const = default;
};

enum class BridgePattern { Direct, Isolation };

struct AssetProtocol {
  bool enabled = false;
  std::vector<std::string> scope;
  bool operator==(const AssetProtocol&) const = default;
};

struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  std::optional<std::map<std::string, std::string>> headers;  // extra response headers
  bool freeze_prototype = false;
  bool disable_policy_rewriting = false;  // a plain off switch, no list of directives
  AssetProtocol asset_protocol;
  BridgePattern pattern = BridgePattern::Direct;
  std::vector<std::string> capabilities;
  bool operator==(const SecuritySettings&) const = default;
};

struct AppSettings {
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  std::optional<std::string> tray_icon;  // absent: no tray icon
  bool macos_private_api = false;
  bool expose_global_bridge = false;  // the bridge as a global object of the page
  bool gtk_app_id = false;
};

struct BuildSettings {
  std::string dev_url_text;   // "http://localhost:1420/"
  Url dev_url;                // parsed by build_context
  std::string frontend_dist;  // "../dist", a directory
  std::optional<std::string> before_dev_command;
  std::optional<std::string> before_build_command;
  std::optional<std::string> before_bundle_command;
  std::optional<std::string> runner;
  std::optional<std::vector<std::string>> features;
  std::vector<std::string> additional_watch_folders;
  bool remove_unused_commands = false;
};

struct BundleSettings {
  bool active = true;
  std::string targets = "all";
  std::vector<std::string> icons;
};

struct CompiledConfig {
  std::optional<std::string> schema;
  std::string product_name;
  std::optional<std::string> main_binary_name;
  std::string version;
  std::string identifier;
  AppSettings app;
  BuildSettings build;
  BundleSettings bundle;
  std::map<std::string, nlohmann::json> plugins;
};

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// 32 x 32 straight RGBA, rows from the top, in the program's constant data.
struct WindowIcon {
  const std::uint8_t* rgba = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t size_bytes() const { return std::size_t{width} * height * 4; }
};

// The default window icon, taken from icons/32x32.png when the program is built.
WindowIcon default_window_icon();

struct AppContext {
  CompiledConfig config;
  PackageIdentity package;
  std::unique_ptr<const PageAssets> assets;  // held on the heap
  WindowIcon default_window_icon;
  std::optional<WindowIcon> app_icon;                // absent
  std::optional<std::string> plugin_global_scripts;  // absent
  AccessTable access;
  CatalogueMap catalogues;
};

// The compiled configuration with its texts still unparsed (what the data
// files say); build_context adds the parsed development URL.
CompiledConfig compiled_config();

// Assembles the context from the compiled constants and the page assets.
// Fails (with the reason) when a compiled value does not parse: the
// development URL, the version, a pattern or permission of the access data.
std::expected<AppContext, std::string> build_context(PageAssets assets);

}  // namespace vantorel::context
