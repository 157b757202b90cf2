// The opener plugin: reveals a file in the system file manager and opens
// URLs that the opener scope allows with the system's default application.
#include <gio/gio.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "messages.hpp"
#include "shell/app_shell.hpp"
#include "shell/core/bridge_script.hpp"
#include "shell/core/plugin_args.hpp"

namespace vantorel::shell {

namespace {

// How long ShowItems may take before the call fails and the fallback of opening parent folders
// runs.
constexpr int kFileManagerTimeoutMs = 5000;

// Carried through the asynchronous bus lookup and D-Bus call; each callback takes it back into a
// unique_ptr and either answers or hands it on.
struct PendingReveal {
  std::vector<std::string> paths;  // absolute
  Responder responder;
};

struct PendingOpen {
  std::string url;
  Responder responder;
};

// A path GLib cannot turn into a file URI yields an empty string rather than a failure.
std::string uri_of(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// Without the file manager's D-Bus interface: open each item's folder.
void open_parent_folders(std::unique_ptr<PendingReveal> pending, const std::string& dbus_error) {
  // Stops at the first folder that fails to open and answers an error naming that item, with the
  // D-Bus failure, when there was one, put before the launch error; later items are not tried, and
  // two items in one folder open it twice.
  for (const std::string& path : pending->paths) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri_of(folder).c_str(), nullptr, &error)) {
      std::string reason = error ? error->message : "";
      if (error) g_error_free(error);
      if (!dbus_error.empty()) reason = dbus_error + "; " + reason;
      return pending->responder.error(msg::fill(msg::kRevealFailed, path, reason));
    }
  }
  pending->responder.json("null");
}

// Any reply counts as success; only a failed call falls back to opening folders, passing its
// message along.
void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingReveal> pending(static_cast<PendingReveal*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return pending->responder.json("null");
  }
  const std::string reason = error ? error->message : "";
  if (error) g_error_free(error);
  open_parent_folders(std::move(pending), reason);
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingReveal> pending(static_cast<PendingReveal*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    const std::string reason = error ? error->message : "";
    if (error) g_error_free(error);
    return open_parent_folders(std::move(pending), reason);
  }
  // All items go in one ShowItems call, as file URIs with an empty startup id; pending is released
  // to on_show_items and the connection reference from g_bus_get_finish is dropped once the call
  // is sent.
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const std::string& path : pending->paths) g_variant_builder_add(&uris, "s", uri_of(path).c_str());
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, on_show_items, pending.release());
  g_object_unref(bus);
}

// The URL stays in pending only so that a failed launch can name it in the error.
void on_url_opened(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingOpen> pending(static_cast<PendingOpen*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) return pending->responder.json("null");
  const std::string reason = error ? error->message : "";
  if (error) g_error_free(error);
  pending->responder.error(msg::fill(msg::kOpenUrlFailed, pending->url, reason));
}

class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(bool link_click_script) : link_click_script_(link_click_script) {}

  std::string_view name() const override { return "opener"; }

  bool implements(std::string_view command) const override {
    return command == "reveal_item_in_dir" || command == "open_url";
  }

  // The link-click script reaches pages only when the plugin was made with link_click_script set.
  std::string page_script() const override { return link_click_script_ ? opener_link_script() : std::string(); }

  void attach(Shell& shell) override { shell_ = &shell; }

  void invoke(std::string_view command, const nlohmann::json& args, Responder responder) override {
    const std::string cmd(command);
    // open_url is answered only after the access check passes and the launch finishes; any other
    // command is taken as reveal_item_in_dir.
    if (command == "open_url") {
      auto url = string_arg(args, cmd, "url");
      if (!url) return responder.error(url.error());
      if (auto allowed = context::check_open_url(shell_->context().access, *url); !allowed) {
        return responder.error(allowed.error());
      }
      g_app_info_launch_default_for_uri_async(url->c_str(), nullptr, nullptr, on_url_opened,
                                              new PendingOpen{*url, std::move(responder)});
      return;
    }
    auto paths = string_list_arg(args, cmd, "paths");
    if (!paths) return responder.error(paths.error());
    // An empty list is refused rather than answered with success.
    if (paths->empty()) return responder.error(std::string(msg::kRevealNothing));
    auto pending = std::make_unique<PendingReveal>(PendingReveal{{}, std::move(responder)});
    // Each path is made absolute against the current directory and must exist; the first that
    // fails answers the call and nothing is revealed, with ENOENT's text even when absolute itself
    // failed.
    for (const std::string& path : *paths) {
      std::error_code ec;
      const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
      if (ec || !std::filesystem::exists(absolute, ec)) {
        return pending->responder.error(msg::fill(msg::kRevealFailed, path, std::strerror(ENOENT)));
      }
      std::filesystem::path normal = absolute.lexically_normal();
      if (!normal.has_filename() && normal.has_parent_path()) normal = normal.parent_path();  // "dir/" -> "dir"
      pending->paths.push_back(normal.string());
    }
    // The reveal goes on asynchronously; on_session_bus takes back ownership of pending.
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, pending.release());
  }

 private:
  bool link_click_script_;
  Shell* shell_ = nullptr;
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin(bool link_click_script) {
  return std::make_unique<OpenerPlugin>(link_click_script);
}

}  // namespace vantorel::shell
