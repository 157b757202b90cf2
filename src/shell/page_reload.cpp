// The page after its web process has gone: loaded again at once, or, when the
// crash-reload policy holds it back, by a timer at the time it allows. While
// the page is down and waits for that time, a notice stands in for it in the
// window, so that the window is never left blank without a word.
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/console.hpp"
#include "messages.hpp"
#include "shell/app_shell.hpp"

namespace vantorel::shell {

namespace {

constexpr const char* kNoticeStyle =
    "label { background-color: @theme_bg_color; color: @theme_fg_color; font-size: 1.2em; padding: 24px; }";

}  // namespace

#ifdef VANTOREL_TEST_HOOKS
// Test builds only: VANTOREL_TEST_RELOAD_WINDOW=SECONDS sets the window of the
// crash-reload limit, so that a test's crashes fall within one window however
// slowly a busy machine goes through them; the test then ends the wait with
// the automation request {"reload": "now"} (reload_now).
CrashReloadPolicy::Clock::duration AppShell::crash_reload_window() {
  const char* value = std::getenv("VANTOREL_TEST_RELOAD_WINDOW");
  if (value == nullptr) return CrashReloadPolicy::kWindow;
  const std::string_view text(value);
  unsigned seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size() || seconds == 0) return CrashReloadPolicy::kWindow;
  return std::chrono::seconds(seconds);
}

bool AppShell::reload_now() {
  if (reload_timer_ == 0) return false;
  g_source_remove(reload_timer_);
  reload_timer_ = 0;
  reload_page();
  return true;
}
#else
CrashReloadPolicy::Clock::duration AppShell::crash_reload_window() { return CrashReloadPolicy::kWindow; }
#endif

GtkWidget* AppShell::create_notice() {
  notice_ = gtk_label_new(std::string(msg::kPageDownNotice).c_str());
  gtk_label_set_line_wrap(GTK_LABEL(notice_), TRUE);
  gtk_label_set_justify(GTK_LABEL(notice_), GTK_JUSTIFY_CENTER);
  // It covers the whole web view, whatever the view still shows of the old page.
  gtk_widget_set_halign(notice_, GTK_ALIGN_FILL);
  gtk_widget_set_valign(notice_, GTK_ALIGN_FILL);
  GtkCssProvider* style = gtk_css_provider_new();
  gtk_css_provider_load_from_data(style, kNoticeStyle, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(notice_), GTK_STYLE_PROVIDER(style),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(style);
  // Shown only while the page is down, not with the rest of the window.
  gtk_widget_set_no_show_all(notice_, TRUE);
  return notice_;
}

std::string AppShell::notice_shown() const {
  if (notice_ == nullptr || !gtk_widget_get_visible(notice_)) return {};
  return gtk_label_get_text(GTK_LABEL(notice_));
}

void AppShell::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* shell = static_cast<AppShell*>(self);
  // The page died with its process: its pending calls are answered to nobody.
  shell->page_lost();
  std::string_view why = msg::kWebProcessTerminated;
  if (reason == WEBKIT_WEB_PROCESS_CRASHED) why = msg::kWebProcessCrashed;
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) why = msg::kWebProcessOutOfMemory;
  const auto now = CrashReloadPolicy::Clock::now();
  const auto allowed = shell->crash_reload_.process_gone(now);
  if (allowed <= now) {
    write_stderr_line(msg::fill(msg::kWebProcessGoneReload, why));
    // Loaded from the main loop, once the web view has finished with the signal.
    shell->schedule_reload(std::chrono::milliseconds(0));
    return;
  }
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(allowed - now);
  write_stderr_line(
      msg::fill(msg::kWebProcessGoneReloadLater, why, std::chrono::ceil<std::chrono::seconds>(wait).count()));
  gtk_widget_show(shell->notice_);
  shell->schedule_reload(wait);
}

void AppShell::schedule_reload(std::chrono::milliseconds wait) {
  if (reload_timer_ != 0) g_source_remove(reload_timer_);
  reload_timer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
      [](gpointer data) -> gboolean {
        auto* shell = static_cast<AppShell*>(data);
        shell->reload_timer_ = 0;
        shell->reload_page();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void AppShell::reload_page() {
  if (!notice_shown().empty()) write_stderr_line(msg::kReloadingPage);
  crash_reload_.reloading(CrashReloadPolicy::Clock::now());
  webkit_web_view_load_uri(view_, start_uri_.c_str());
}

void AppShell::page_back() {
  // A page loaded by other means while a reload was waiting takes its place.
  if (reload_timer_ != 0) {
    g_source_remove(reload_timer_);
    reload_timer_ = 0;
  }
  gtk_widget_hide(notice_);
}

}  // namespace vantorel::shell
