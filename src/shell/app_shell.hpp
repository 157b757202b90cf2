// The running shell: one window `main` with one web view showing the
// embedded page. Private to src/shell.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/crash_reload.hpp"
#include "shell/core/origin.hpp"
#include "shell/shell.hpp"

namespace vantorel::shell {

struct Responder::State {
  class AppShell* shell = nullptr;
  WebKitScriptMessageReply* reply = nullptr;  // owned reference
  JSCContext* js = nullptr;                   // owned reference; makes the reply value
  ReplyGate::Ticket ticket;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  bool bytes_extension = false;  // the page can take file bytes from the extension
  std::atomic<bool> answered{false};

  ~State();
};

class AppShell final : public Shell {
 public:
  AppShell(context::AppContext context, std::vector<std::unique_ptr<Plugin>> plugins, CommandHandler handler,
           RunOptions options);

  // Builds the window and runs the main loop until it is closed.
  std::expected<void, std::string> run(int* argc, char*** argv);

  // Shell
  const context::AppContext& context() const override { return context_; }
  context::FsScope& fs_scope() override { return scope_; }
  GtkWindow* window() const override { return GTK_WINDOW(window_); }
  EventRegistry& events() override { return events_; }
  void emit(std::string_view event, const nlohmann::json& payload) override;

  // Hands an answer to the page (main thread).
  void deliver(Responder::State& state, Answer answer);

  // Drag and drop, fed by the toolkit's signals on the web view (drop.cpp)
  // and, under automation, by the test driver's drops on the drop socket.
  void drag_motion(DragTracker::Key key, double x, double y);
  DragTracker::DataOutcome drag_data(DragTracker::Key key, std::string_view uri_list);
  void drag_leave(DragTracker::Key key);
  DragTracker::Drop drag_drop(DragTracker::Key key, double x, double y);
  void simulate_drop(std::string_view uri_list, double x, double y);
  // How many of the page's listeners an event of this window reaches.
  std::size_t listener_count(std::string_view event) const;
  // The text of the notice shown in place of the page while it is down; empty
  // when the page is shown.
  std::string notice_shown() const;
#ifdef VANTOREL_TEST_HOOKS
  // Test builds: the reload that waits for the crash-reload limit, done now;
  // false when none waits.
  bool reload_now();
  // Test builds: the open file dialog as a test driver sees it, one line of
  // JSON (automation.cpp).
  std::string file_dialog_state() const;
#endif

 private:
  // window.cpp
  std::expected<void, std::string> create_web_context();
  std::expected<void, std::string> create_window();
  static void serve_request(WebKitURISchemeRequest* request, gpointer self);
  void serve(WebKitURISchemeRequest* request);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
  void page_lost();

  // page_reload.cpp
  GtkWidget* create_notice();
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
  static CrashReloadPolicy::Clock::duration crash_reload_window();
  void schedule_reload(std::chrono::milliseconds wait);
  void reload_page();
  void page_back();

  // bridge.cpp
  void install_bridge(WebKitUserContentManager* content);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);
  void dispatch(JSCValue* message, WebKitScriptMessageReply* reply);
  void emit_window_event(std::string_view event, const nlohmann::json& payload);
  void evaluate(const std::string& script);

  // drop.cpp
  void connect_drag_signals();
  void emit_drag_event(const DragEvent& event);

  // automation.cpp
  void enable_automation();
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer);
  std::expected<void, std::string> listen_for_drops(const std::string& path);
  void stop_listening_for_drops();

  Plugin* find_plugin(std::string_view name) const;

  context::AppContext context_;
  const context::WindowSettings* settings_ = nullptr;
  context::FsScope scope_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler handler_;
  RunOptions options_;
  EventRegistry events_;
  ReplyGate gate_;
  DragTracker drag_;
  CrashReloadPolicy crash_reload_;
  std::string start_uri_;   // the page the window shows, loaded again after a crash
  guint reload_timer_ = 0;  // the pending reload of the page, if any

  WebKitWebContext* web_context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* notice_ = nullptr;             // stands in for the page while it is down
  GSocketService* drop_service_ = nullptr;  // automation: the drop socket
  std::string drop_socket_path_;
};

}  // namespace vantorel::shell
