// Automation: with --automation, WebKitWebDriver may drive the window. The
// driver starts the program, connects to its web context and asks for a web
// view; the answer is the window's own view. A test may also feed a drop
// through the same path as GTK's drag signals, and ask whether the page
// listens to an event.
#include "shell/app_shell.hpp"

namespace vantorel::shell {

namespace {

double number_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  const double out = value != nullptr && jsc_value_is_number(value) ? jsc_value_to_double(value) : 0.0;
  if (value != nullptr) g_object_unref(value);
  return out;
}

}  // namespace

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

gboolean AppShell::on_automation_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                         gpointer self) {
  if (!jsc_value_is_object(message)) return TRUE;
  auto* shell = static_cast<AppShell*>(self);

  // {listeners: "<event>"}: answers how many of the page's listeners an event
  // of this window reaches, so that a test can wait until the page listens.
  JSCValue* listeners = jsc_value_object_get_property(message, "listeners");
  if (listeners != nullptr && jsc_value_is_string(listeners)) {
    gchar* event = jsc_value_to_string(listeners);
    const std::size_t count = shell->events_.for_window(event ? event : "", shell->settings_->label).size();
    g_free(event);
    JSCValue* answer = jsc_value_new_number(jsc_value_get_context(message), static_cast<double>(count));
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
  }
  if (listeners != nullptr) g_object_unref(listeners);

  // {drop: "<text/uri-list>", x, y}: a drop at (x, y) in logical pixels.
  JSCValue* drop = jsc_value_object_get_property(message, "drop");
  if (drop != nullptr && jsc_value_is_string(drop)) {
    gchar* uri_list = jsc_value_to_string(drop);
    shell->simulate_drop(uri_list ? uri_list : "", number_property(message, "x"), number_property(message, "y"));
    g_free(uri_list);
  }
  if (drop != nullptr) g_object_unref(drop);
  return TRUE;
}

}  // namespace vantorel::shell
