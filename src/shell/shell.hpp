// The program's window shell over GTK 3 and WebKit2GTK: the application
// builder that start-up assembles, the plugins it carries, and the running
// shell (window, page, bridge, events, drag and drop, automation).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/handler.hpp"
#include "context/context.hpp"
#include "context/fs_scope.hpp"
#include "shell/core/drag_drop.hpp"
#include "shell/core/events.hpp"
#include "shell/core/fs_ops.hpp"
#include "shell/core/reply_gate.hpp"

// GTK's and WebKit's types under their own struct tags, so that this header
// needs neither library's headers.
// NOLINTBEGIN(bugprone-reserved-identifier): the libraries' names, not ours
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCContext JSCContext;
// NOLINTEND(bugprone-reserved-identifier)

namespace vantorel::shell {

class Shell;

// Runs `fn` on the main thread: at once when called there, else from the
// main loop as soon as it is idle.
void run_on_main(std::function<void()> fn);

// Runs `fn` on one of the shell's worker threads (file reads and listings).
void run_in_background(std::function<void()> fn);

// One answer to a page call.
struct Answer {
  enum class Kind { Json, Error, File, Base64 };
  Kind kind = Kind::Json;
  std::string text;  // Json: JSON text; Error: the error text; File: the path as the page gave it; Base64: the bytes
  std::shared_ptr<UniqueFd> file;  // File: the opened file whose bytes are the answer

  static Answer json(std::string text) { return {Kind::Json, std::move(text), nullptr}; }
  static Answer error(std::string text) { return {Kind::Error, std::move(text), nullptr}; }
  static Answer bytes_of(UniqueFd fd, std::string shown) {
    return {Kind::File, std::move(shown), std::make_shared<UniqueFd>(std::move(fd))};
  }
};

// Answers one page call exactly once, from any thread. The answer reaches the
// page on the main thread, or is dropped when the page was replaced meanwhile.
class Responder {
 public:
  struct State;
  explicit Responder(std::shared_ptr<State> state) : state_(std::move(state)) {}

  void send(Answer answer) const;
  void json(std::string text) const { send(Answer::json(std::move(text))); }
  void error(std::string text) const { send(Answer::error(std::move(text))); }

 private:
  std::shared_ptr<State> state_;
};

// A plugin of the shell: a name, its commands, an optional page script.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  virtual bool implements(std::string_view command) const = 0;
  // A script added to every page at document start, after the bridge.
  virtual std::string page_script() const { return {}; }
  // Called on the main thread once the shell runs (the window exists).
  virtual void attach(Shell& shell) { (void)shell; }
  // Called on the main thread for each call that passed the access check.
  virtual void invoke(std::string_view command, const nlohmann::json& args, Responder responder) = 0;
};

std::unique_ptr<Plugin> make_opener_plugin(bool link_click_script);
std::unique_ptr<Plugin> make_dialog_plugin();
std::unique_ptr<Plugin> make_fs_plugin();
std::unique_ptr<Plugin> make_event_plugin();

using CommandHandler = std::function<bool(CommandCall&)>;

struct RunOptions {
  bool automation = false;  // let WebKitWebDriver drive the window
  // Under automation: a Unix socket path on which a test driver drops files
  // on the window (empty: none).
  std::string drop_socket;
};

// Collects the plugins and the command handler, then runs the shell.
class AppBuilder {
 public:
  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  AppBuilder& invoke_handler(CommandHandler handler);
  // Creates the window from the context, shows the page and runs the main
  // loop until the window is closed. Fails when the toolkit, the window or
  // the web view cannot be set up.
  std::expected<void, std::string> run(context::AppContext context, const RunOptions& options);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler handler_;
};

// What the running shell offers its plugins (all on the main thread, but
// fs_scope(), which is safe from any thread).
class Shell {
 public:
  virtual ~Shell() = default;
  virtual const context::AppContext& context() const = 0;
  virtual context::FsScope& fs_scope() = 0;
  virtual GtkWindow* window() const = 0;
  virtual EventRegistry& events() = 0;
  // Hands `payload` to every listener of `event` (a global emit).
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
};

}  // namespace vantorel::shell
