// Automation: with --automation, WebKitWebDriver may drive the window. The
// driver starts the program, connects to its web context and asks for a web
// view; the answer is the window's own view.
//
// A test may also drop files on the window, through the same path as GTK's
// drag signals: with --automation-drop-socket=PATH the program listens on
// that Unix socket for requests, one JSON line each: a drop, answered "ok"
// once it has been handled, or a question how many page listeners an event
// reaches, answered with the number (so a test can wait until the page
// listens to drops), or a question what notice the window shows in place of
// its page (so a test can read that native text). A test build answers two
// more: a waiting reload of the page done now, and the state of an open file
// dialog (so that a test types into it once it is ready, see
// file_dialog_state). The page's own script has no road to the socket, so it
// cannot drop a path of its choosing and so widen what it may read.
#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef VANTOREL_TEST_HOOKS
#include <gdk/gdkx.h>

#include <nlohmann/json.hpp>
#endif

#include "messages.hpp"
#include "shell/app_shell.hpp"
#include "shell/core/automation_request.hpp"

namespace vantorel::shell {

namespace {

// One connection of the test driver on the drop socket.
struct DropConnection {
  AppShell* shell = nullptr;
  GSocketConnection* connection = nullptr;  // owned reference
  GDataInputStream* lines = nullptr;        // owned reference

  ~DropConnection() {
    if (lines != nullptr) g_object_unref(lines);
    if (connection != nullptr) {
      g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
      g_object_unref(connection);
    }
  }
};

void read_next_request(DropConnection* c);

void on_request_line(GObject* source, GAsyncResult* result, gpointer data) {
  auto* c = static_cast<DropConnection*>(data);
  gsize length = 0;
  gchar* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
  if (line == nullptr) {  // the driver closed the connection (or it failed)
    delete c;
    return;
  }
  auto request = parse_automation_request(std::string_view(line, length));
  g_free(line);
  std::string answer;
  if (!request) {
    answer = msg::fill(msg::kDropRefused, request.error());
  } else if (const auto* drop = std::get_if<DropRequest>(&*request)) {
    c->shell->simulate_drop(drop->uri_list, drop->x, drop->y);
    answer = std::string(msg::kDropTaken);
  } else if (const auto* listeners = std::get_if<ListenersRequest>(&*request)) {
    answer = std::to_string(c->shell->listener_count(listeners->event));
  } else if (std::holds_alternative<NoticeRequest>(*request)) {
    answer = c->shell->notice_shown();
  } else {
#ifdef VANTOREL_TEST_HOOKS
    if (std::holds_alternative<ReloadNowRequest>(*request)) {
      answer =
          c->shell->reload_now() ? std::string(msg::kDropTaken) : msg::fill(msg::kDropRefused, msg::kNoReloadWaiting);
    } else {
      answer = c->shell->file_dialog_state();
    }
#else
    answer = msg::fill(msg::kDropRefused, msg::kAutomationTestBuildOnly);
#endif
  }
  answer += '\n';
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(c->connection));
  if (!g_output_stream_write_all(out, answer.data(), answer.size(), nullptr, nullptr, nullptr)) {
    delete c;
    return;
  }
  read_next_request(c);
}

void read_next_request(DropConnection* c) {
  g_data_input_stream_read_line_async(c->lines, G_PRIORITY_DEFAULT, nullptr, &on_request_line, c);
}

gboolean on_drop_connection(GSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
  auto* c = new DropConnection;
  c->shell = static_cast<AppShell*>(self);
  c->connection = G_SOCKET_CONNECTION(g_object_ref(connection));
  c->lines = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
  g_data_input_stream_set_newline_type(c->lines, G_DATA_STREAM_NEWLINE_TYPE_LF);
  read_next_request(c);
  return TRUE;
}

}  // namespace

#ifdef VANTOREL_TEST_HOOKS
namespace {

GtkWidget* file_dialog_of(const GValue* instance) {
  if (!G_VALUE_HOLDS_OBJECT(instance) || !GTK_IS_WIDGET(g_value_get_object(instance))) return nullptr;
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(g_value_get_object(instance)));
  return GTK_IS_FILE_CHOOSER_DIALOG(toplevel) ? toplevel : nullptr;
}

// Whether the file dialog has taken what was typed into its location field:
// GTK's file chooser applies an edit of that field a moment after the last
// one (a timeout of its own, after which it emits selection-changed), and a
// Return before that is lost. In folder selection it applies edits at once.
bool location_taken = true;

gboolean on_entry_changed(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  if (GTK_IS_ENTRY(g_value_get_object(&values[0])) && file_dialog_of(&values[0]) != nullptr) location_taken = false;
  return TRUE;
}

gboolean on_selection_changed(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  if (file_dialog_of(&values[0]) != nullptr) location_taken = true;
  return TRUE;
}

void watch_file_dialogs() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  g_type_default_interface_unref(g_type_default_interface_ref(GTK_TYPE_EDITABLE));
  g_type_default_interface_unref(g_type_default_interface_ref(GTK_TYPE_FILE_CHOOSER));
  g_signal_add_emission_hook(g_signal_lookup("changed", GTK_TYPE_EDITABLE), 0, &on_entry_changed, nullptr, nullptr);
  g_signal_add_emission_hook(g_signal_lookup("selection-changed", GTK_TYPE_FILE_CHOOSER), 0, &on_selection_changed,
                             nullptr, nullptr);
}

}  // namespace

// The file dialog that the dialog plugin's GtkFileChooserNative shows (a
// GtkFileChooserDialog of GTK's own, without a desktop portal), while it is
// mapped: {"window": its X window, "active": whether it has the keyboard focus,
// "entry": the text of its focused entry, "selected": [start, end] of that
// text's selection in characters, "completes": whether that entry's inline
// completion is on, "taken": whether the dialog has taken that text}. GTK
// turns the location field's inline completion on once it has read the folder
// named by the typed text, and completes the text then; so a field that
// completes holds whatever completion the folder gives. Without a dialog:
// {"window": 0}. The first request starts watching the dialogs' edits.
std::string AppShell::file_dialog_state() const {
  watch_file_dialogs();
  nlohmann::json state = {{"window", 0}};
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    GtkWidget* widget = GTK_WIDGET(item->data);
    if (!GTK_IS_FILE_CHOOSER_DIALOG(widget) || !gtk_widget_get_mapped(widget)) continue;
    GdkWindow* window = gtk_widget_get_window(widget);
    if (window == nullptr || !GDK_IS_X11_WINDOW(window)) continue;
    state["window"] = gdk_x11_window_get_xid(window);
    state["active"] = gtk_window_is_active(GTK_WINDOW(widget)) != FALSE;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(widget));
    if (focus != nullptr && GTK_IS_ENTRY(focus)) {
      gint start = 0;
      gint end = 0;
      gtk_editable_get_selection_bounds(GTK_EDITABLE(focus), &start, &end);
      GtkEntryCompletion* completion = gtk_entry_get_completion(GTK_ENTRY(focus));
      state["entry"] = gtk_entry_get_text(GTK_ENTRY(focus));
      state["selected"] = {start, end};
      state["completes"] = completion != nullptr && gtk_entry_completion_get_inline_completion(completion) != FALSE;
      state["taken"] = location_taken ||
                       gtk_file_chooser_get_action(GTK_FILE_CHOOSER(widget)) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    }
    break;
  }
  g_list_free(windows);
  return state.dump();
}
#endif

std::size_t AppShell::listener_count(std::string_view event) const {
  return events_.for_window(event, settings_->label).size();
}

void AppShell::enable_automation() {
  webkit_web_context_set_automation_allowed(web_context_, TRUE);
  g_signal_connect(web_context_, "automation-started", G_CALLBACK(&AppShell::on_automation_started), this);
}

void AppShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* shell = static_cast<AppShell*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->context_.config.product_name.c_str());
  const auto& version = shell->context_.package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(version.major), static_cast<guint64>(version.minor),
                                      static_cast<guint64>(version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&AppShell::on_automation_create_view), self);
}

WebKitWebView* AppShell::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<AppShell*>(self)->view_;
}

std::expected<void, std::string> AppShell::listen_for_drops(const std::string& path) {
  // A socket left behind by an earlier run at the same place goes; any other
  // file there makes the listening fail below.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());

  GSocketService* service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(path.c_str());
  GError* error = nullptr;
  const gboolean added = g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
  g_object_unref(address);
  if (!added) {
    std::string text = msg::fill(msg::kDropSocketFailed, path, error->message);
    g_error_free(error);
    g_object_unref(service);
    return std::unexpected(std::move(text));
  }
  ::chmod(path.c_str(), S_IRUSR | S_IWUSR);
  g_signal_connect(service, "incoming", G_CALLBACK(&on_drop_connection), this);
  g_socket_service_start(service);
  drop_service_ = service;
  drop_socket_path_ = path;
  return {};
}

void AppShell::stop_listening_for_drops() {
  if (drop_service_ == nullptr) return;
  g_socket_service_stop(drop_service_);
  g_socket_listener_close(G_SOCKET_LISTENER(drop_service_));
  g_object_unref(drop_service_);
  drop_service_ = nullptr;
  ::unlink(drop_socket_path_.c_str());
}

}  // namespace vantorel::shell
