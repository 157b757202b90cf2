// The builder, the window `main`, its web view and the program's URL scheme
// that serves the embedded page.
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "context/page_assets.hpp"
#include "messages.hpp"
#include "shell/app_shell.hpp"
#include "shell/core/bridge_script.hpp"

namespace vantorel::shell {

namespace {

// Idle callback that calls the heap std::function passed as data; G_SOURCE_REMOVE makes it run
// once, after which GLib calls delete_function to free it.
gboolean run_function(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

// Destroy notify for the idle source queued by run_on_main: frees the heap std::function when the
// source goes away.
void delete_function(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// The folder of the running executable, where the web-process extension is built.
std::filesystem::path executable_dir() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // On a read error the result is an empty path, so the extensions folder becomes the relative
  // "webext" (an empty path / "webext" is just "webext").
  return ec ? std::filesystem::path() : exe.parent_path();
}

// Answers a request with an empty text/plain body and status 404; afterwards only this function's
// own references to the response and the stream are dropped.
void finish_not_found(WebKitURISchemeRequest* request) {
  GInputStream* empty = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
  webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(empty);
}

}  // namespace

// If the calling thread owns the default main context, fn runs inline. Otherwise fn is queued at
// default priority and runs later on the thread that iterates that context. It is moved to the
// heap because GLib carries only a gpointer.
void run_on_main(std::function<void()> fn) {
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
    return;
  }
  // Ownership passes to the idle source; delete_function frees the copy after it has run.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_function, new std::function<void()>(std::move(fn)), delete_function);
}

void run_in_background(std::function<void()> fn) {
  // Created on the first call and never freed. Up to 4 threads, not exclusive, so later calls
  // share the same pool.
  static GThreadPool* pool = g_thread_pool_new(
      [](gpointer data, gpointer) {
        // The unique_ptr frees the job whether it returns or throws.
        std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
        try {
          (*job)();
        } catch (const std::exception& e) {
          // A job answers its call itself; one that throws has nobody left to tell.
          g_warning("%s", msg::fill(msg::kBackgroundJobFailed, e.what()).c_str());
        }
      },
      nullptr, 4, FALSE, nullptr);
  // The pool now owns the heap copy; the worker lambda above deletes it.
  g_thread_pool_push(pool, new std::function<void()>(std::move(fn)), nullptr);
}

// ---- AppBuilder ----

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
  // Plugins keep the order they were added in; AppShell::run attaches them in that order.
  plugins_.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  // Each call replaces the handler from the one before, so only the last handler is kept.
  handler_ = std::move(handler);
  return *this;
}

std::expected<void, std::string> AppBuilder::run(context::AppContext context, const RunOptions& options) {
  // The shell lives as long as the process: replies of tasks still running
  // when the window closes may refer to it.
  auto* shell = new AppShell(std::move(context), std::move(plugins_), std::move(handler_), options);
  // GTK receives an empty command line, so it parses no options from the process arguments. The
  // plugins and handler have already been moved out of the builder, which is empty after this
  // call.
  int argc = 0;
  char** argv = nullptr;
  return shell->run(&argc, &argv);
}

// ---- AppShell ----

AppShell::AppShell(context::AppContext context, std::vector<std::unique_ptr<Plugin>> plugins, CommandHandler handler,
                   RunOptions options)
    : context_(std::move(context)),
      scope_(context::FsScope::from_table(context_.access)),
      plugins_(std::move(plugins)),
      handler_(std::move(handler)),
      options_(std::move(options)),
      crash_reload_(crash_reload_window()) {
  // The event plugin is appended after the caller's plugins, so it is attached last.
  plugins_.push_back(make_event_plugin());
  // Only the first configured window is used. With none, settings_ stays null and run fails before
  // GTK starts.
  if (!context_.config.app.windows.empty()) settings_ = &context_.config.app.windows.front();
}

std::expected<void, std::string> AppShell::run(int* argc, char*** argv) {
  if (settings_ == nullptr) return std::unexpected(std::string(msg::kShellNoWindow));
  if (!context_.assets) return std::unexpected(std::string(msg::kShellNoPageAssets));
  // Program and application names are set before gtk_init_check so GTK sees them from the start.
  g_set_prgname(context_.config.product_name.c_str());
  g_set_application_name(settings_->title.c_str());
  if (!gtk_init_check(argc, argv)) {
    return std::unexpected(std::string(msg::kGtkInitFailed));
  }
  // The web context must exist before create_window, because the view is built with web_context_.
  // Plugins attach only after the view and window exist.
  if (auto made = create_web_context(); !made) return made;
  if (auto made = create_window(); !made) return made;
  for (const auto& plugin : plugins_) plugin->attach(*this);
  if (options_.automation && !options_.drop_socket.empty()) {
    if (auto listening = listen_for_drops(options_.drop_socket); !listening) return listening;
  }
  // Blocks until the window's destroy signal calls gtk_main_quit; the drop listener is stopped
  // only after the loop ends.
  gtk_main();
  stop_listening_for_drops();
  return {};
}

std::expected<void, std::string> AppShell::create_web_context() {
  const std::string& name = context_.config.product_name;
  // Site data and cache go in a folder named after the product under the user's XDG data and cache
  // folders.
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), name.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), name.c_str(), nullptr);
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  // Only this function's reference to the data manager is dropped.
  g_object_unref(data);
  if (web_context_ == nullptr) return std::unexpected(std::string(msg::kWebContextFailed));
  // The smallest cache model, which suits a window showing a single local page.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  const std::filesystem::path extensions = executable_dir() / "webext";
  // Set here, before create_window builds the view, so the web process finds the extension when it
  // starts.
  webkit_web_context_set_web_extensions_directory(web_context_, extensions.c_str());

  const std::string scheme(kScheme);
  // Requests for the program's scheme go to serve_request with this shell as user data. There is
  // no destroy notify, since the shell is never freed.
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), &AppShell::serve_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Marked secure and CORS-enabled, so pages on the scheme are treated like secure origins.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  // Automation is switched on for the context before the view is created with
  // is-controlled-by-automation.
  if (options_.automation) enable_automation();
  return {};
}

std::expected<void, std::string> AppShell::create_window() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge script goes into the content manager before the view exists, so it is present from
  // the first load.
  install_bridge(content);
  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content,
                                   "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  if (view_ == nullptr) return std::unexpected(std::string(msg::kWebViewFailed));

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
#ifndef NDEBUG
  // Developer tools only in builds without NDEBUG.
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
#ifdef VANTOREL_TEST_HOOKS
  if (std::getenv("VANTOREL_TEST_CONSOLE") != nullptr) {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
#endif
  // Script cannot open windows; on_decide_policy also ignores every new-window request.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  // The handlers are static functions that get the shell back through the user-data pointer.
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&AppShell::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&AppShell::on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&AppShell::on_load_failed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&AppShell::on_web_process_terminated), this);
  connect_drag_signals();

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window_ == nullptr) return std::unexpected(std::string(msg::kWindowFailed));
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, settings_->title.c_str());
  gtk_window_set_default_size(window, static_cast<gint>(settings_->width), static_cast<gint>(settings_->height));
  gtk_window_set_resizable(window, settings_->resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, settings_->decorations ? TRUE : FALSE);
  gtk_window_set_deletable(window, settings_->closable ? TRUE : FALSE);
  gtk_window_set_keep_above(window, settings_->always_on_top ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(window, settings_->skip_taskbar ? TRUE : FALSE);
  gtk_window_set_accept_focus(window, settings_->focusable ? TRUE : FALSE);
  if (settings_->center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (settings_->maximized) gtk_window_maximize(window);
  if (settings_->fullscreen) gtk_window_fullscreen(window);
  const context::WindowIcon& icon = context_.default_window_icon;
  // The pixels are read as 8-bit RGBA with a row stride of width × 4; a 32 × 32 icon has 128-byte
  // rows. With no destroy function, the pixbuf borrows context_'s buffer, which lasts as long as
  // the shell.
  if (icon.rgba != nullptr && icon.width > 0 && icon.height > 0) {
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                 static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
  }
  // A page's window.close() makes the view emit "close", which destroys the window; "destroy" then
  // ends gtk_main and run returns.
  g_signal_connect_swapped(view_, "close", G_CALLBACK(gtk_widget_destroy), window_);
  g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // The web view, with the notice that stands in for the page while it is down.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), create_notice());
  gtk_container_add(GTK_CONTAINER(window_), overlay);

  const std::string& url = settings_->url;
  // A URL containing "://" is used as given; any other value is appended to kOrigin after a "/",
  // so "index.html" becomes kOrigin + "/index.html".
  start_uri_ = url.find("://") != std::string::npos ? url : std::string(kOrigin) + "/" + url;
  webkit_web_view_load_uri(view_, start_uri_.c_str());
  // A hidden window still loads its page; focus is applied only to a window that is shown.
  if (settings_->visible) {
    gtk_widget_show_all(window_);
    if (settings_->focus) gtk_window_present(window);
  }
  return {};
}

void AppShell::serve_request(WebKitURISchemeRequest* request, gpointer self) {
  // Static trampoline: WebKit passes the shell as a gpointer.
  static_cast<AppShell*>(self)->serve(request);
}

void AppShell::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A URI that is_own_page rejects gets a 404 before any asset lookup.
  if (uri == nullptr || !is_own_page(uri)) {
    finish_not_found(request);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A missing path is treated as "/"; resolve_request_path turns it into the asset key.
  const std::string key = context::resolve_request_path(path ? path : "/");
  auto bytes = context_.assets->get(key);
  if (!bytes) {
    finish_not_found(request);
    return;
  }
  // The bytes move to the heap and the GBytes frees them once its last reference drops, so WebKit
  // can keep reading the stream after this returns.
  auto* owned = new std::vector<std::uint8_t>(std::move(*bytes));
  GBytes* data = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  const std::string media_type(context::media_type_for(key));
  webkit_uri_scheme_response_set_content_type(response, media_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  // Only this function's references are dropped; the finished request holds what it still needs.
  g_bytes_unref(data);
}

gboolean AppShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
  // Response and other decision types return FALSE, which leaves them to WebKit's default
  // handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // The window shows the program's own page only, and opens no other window.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && is_own_page(uri)) {
    // Returning TRUE marks the decision as made here. A link to an outside site is ignored, and
    // nothing opens in its place.
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void AppShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* shell = static_cast<AppShell*>(self);
  switch (event) {
    // Start and finish go to crash_reload_; the start carries its time.
    case WEBKIT_LOAD_STARTED: shell->crash_reload_.load_started(CrashReloadPolicy::Clock::now()); break;
    case WEBKIT_LOAD_COMMITTED:
      // A new document: the old page's callbacks and listeners are gone, and
      // the page is back if it was down.
      shell->page_lost();
      // page_lost runs first, so the old page's state is cleared before the page is marked back.
      shell->page_back();
      break;
    case WEBKIT_LOAD_FINISHED: shell->crash_reload_.load_finished(); break;
    default: break;
  }
}

gboolean AppShell::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self) {
  // The failure is recorded in crash_reload_.
  static_cast<AppShell*>(self)->crash_reload_.load_failed();
  return FALSE;  // the web view shows its own error page
}

void AppShell::page_lost() {
  // gate_ is told the page was replaced, then the event listeners of the old page are dropped.
  gate_.page_replaced();
  events_.clear();
}

Plugin* AppShell::find_plugin(std::string_view name) const {
  // Linear search in attach order: the first plugin with the name is returned, or nullptr if none
  // has it.
  for (const auto& plugin : plugins_) {
    if (plugin->name() == name) return plugin.get();
  }
  return nullptr;
}

}  // namespace vantorel::shell
