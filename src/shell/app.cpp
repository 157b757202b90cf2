/*
 * Assembles and starts the program. It registers the opener, dialog and file-system plugins and
 * the command handler on a shell builder, then builds the application context on a separate thread
 * with an 8 MiB stack and waits for it. Next it reads the automation flags from the command line
 * and runs the window. Any start-up failure prints a text to standard error and exits with status
 * 101.
 */
#include "shell/app.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/handler.hpp"
#include "context/context.hpp"
#include "messages.hpp"
#include "shell/shell.hpp"

namespace vantorel {

namespace {

// 8 MiB. The "8MiB" in msg::kThreadCreateFailed must stay in step with this value.
constexpr std::size_t kContextStackSize = std::size_t{8} * 1024 * 1024;
constexpr int kStartupFailureStatus = 101;
// Under automation: the Unix socket on which a test driver drops files.
constexpr std::string_view kDropSocketOption = "--automation-drop-socket=";

// Writes the text and a newline to standard error, then ends the process with status 101. It never
// returns, so callers need no code after it.
[[noreturn]] void fail_startup(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::exit(kStartupFailureStatus);
}

#ifdef VANTOREL_TEST_HOOKS
// Test builds only: VANTOREL_TEST_FAIL_START=thread|context makes start-up
// fail at that step, so a test can see the failure without breaking the system.
std::string_view test_failure() {
  // An unset variable gives an empty view, which matches neither "thread" nor "context".
  const char* value = std::getenv("VANTOREL_TEST_FAIL_START");
  return value ? std::string_view(value) : std::string_view();
}
#else
std::string_view test_failure() { return {}; }
#endif

// Shared by the waiting thread and the worker. The result stays empty until the worker sets it and
// is read only after pthread_join.
struct ContextJob {
  context::PageAssets assets;
  std::optional<std::expected<context::AppContext, std::string>> result;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // The OS keeps 15 bytes of a thread's name.
  const std::string name(msg::kContextThreadName.substr(0, 15));
  // The 15-byte cut leaves "builds the gene" as the thread's name.
  pthread_setname_np(pthread_self(), name.c_str());
  // An exception must not leave a thread's start routine, so every failure becomes an error text.
  // catch (...) stores an empty one.
  try {
    if (test_failure() == "context") {
      job->result = std::unexpected(std::string(msg::kTestHookContextFailure));
    } else {
      job->result = context::build_context(job->assets);
    }
  } catch (const std::exception& e) {
    job->result = std::unexpected(std::string(e.what()));
  } catch (...) {
    job->result = std::unexpected(std::string());
  }
  return nullptr;
}

// Builds the context on a thread with an 8 MiB stack and waits for it.
context::AppContext build_context_on_thread() {
  ContextJob job{context::embedded_page_assets(), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStackSize);
  pthread_t thread{};
  // The "thread" hook reports EAGAIN instead of creating the thread. A failed stack-size call
  // skips creation, and its code reaches strerror.
  if (rc == 0) rc = test_failure() == "thread" ? EAGAIN : pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fail_startup(msg::fill(msg::kThreadCreateFailed, std::strerror(rc)));
  pthread_join(thread, nullptr);
  // A missing result or an error both end start-up. The cause line is printed only when the text
  // is non-empty, so an empty error gives only kContextFailed.
  if (!job.result || !job.result->has_value()) {
    if (job.result && !job.result->error().empty()) {
      const std::string line = msg::fill(msg::kContextFailedCause, job.result->error());
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    fail_startup(std::string(msg::kContextFailed));
  }
  return std::move(**job.result);
}

}  // namespace

void run(int argc, char** argv) {
  shell::AppBuilder builder;
  builder.plugin(shell::make_opener_plugin(/*link_click_script=*/true))
      .plugin(shell::make_dialog_plugin())
      .plugin(shell::make_fs_plugin())
      .invoke_handler(&command_handler);

  context::AppContext context = build_context_on_thread();

  shell::RunOptions options;
  // Each argument is checked against both options, and unknown ones are ignored. A repeated
  // drop-socket option keeps the last path, and "--automation-drop-socket=" alone gives an empty
  // path.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--automation") options.automation = true;
    if (arg.starts_with(kDropSocketOption)) options.drop_socket = arg.substr(kDropSocketOption.size());
  }
  if (auto ran = builder.run(std::move(context), options); !ran) {
    fail_startup(msg::fill(msg::kRunFailed, ran.error()));
  }
}

}  // namespace vantorel
