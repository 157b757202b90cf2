#include "engine/console.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace vantorel {
namespace {

void write_line(int fd, std::string_view line) noexcept {
  try {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text += '\n';

    // A reader that went away would end the process with SIGPIPE: block it
    // on this thread for the write and discard it if the write raised it.
    sigset_t pipe_only;
    sigset_t previous;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    const bool blocked = pthread_sigmask(SIG_BLOCK, &pipe_only, &previous) == 0;
    bool broken = false;
    for (std::string_view rest = text; !rest.empty();) {
      const ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        broken = n < 0 && errno == EPIPE;
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (blocked) {
      if (broken && !sigismember(&previous, SIGPIPE)) {
        const timespec no_wait{};
        while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
      }
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
  } catch (...) {
    // No memory for the line: it is dropped.
  }
}

}  // namespace

void write_stdout_line(std::string_view line) noexcept { write_line(STDOUT_FILENO, line); }

void write_stderr_line(std::string_view line) noexcept { write_line(STDERR_FILENO, line); }

}  // namespace vantorel
