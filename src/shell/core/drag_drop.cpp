/*
 * Turns a drag's text/uri-list into local paths and runs DragTracker's state machine over the
 * toolkit's reports. A report with a new key, or after a reset, starts a fresh drag. Paths come
 * from the first data delivery. Enter fires once paths exist, and Over only after Enter. Drop
 * fires at once when the paths are known, or from data() when the drop came first. Leave is
 * emitted only on confirmation, and an emitted Drop or a confirmed leave resets the tracker.
 */
#include "shell/core/drag_drop.hpp"

#include <charconv>
#include <utility>

#include "common/ascii.hpp"

namespace vantorel::shell {

namespace {

// "file:///a%20b" -> "/a b"; nothing for anything that is not a local path.
std::optional<std::string> file_uri_path(std::string_view uri) {
  // The scheme is matched in any case. After "file:" comes either "//host/path" or a bare absolute
  // path.
  if (!starts_with_ascii_nocase(uri, "file:")) return std::nullopt;
  std::string_view rest = uri.substr(5);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !equals_ascii_nocase(host, "localhost")) return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  // The path ends where a query or fragment would begin.
  const std::size_t end = rest.find_first_of("?#");
  rest = rest.substr(0, end);
  std::string path;
  path.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%') {
      // A '%' needs two more characters, so "%4" at the end fails the whole URI.
      if (i + 2 >= rest.size()) return std::nullopt;
      unsigned value = 0;
      const char* digits = rest.data() + i + 1;
      const auto [stop, error] = std::from_chars(digits, digits + 2, value, 16);
      // Both characters must be hex digits, and %00 is refused so a path never holds a NUL. A bad
      // escape drops the URI rather than keeping the raw text.
      if (error != std::errc() || stop != digits + 2 || value == 0) return std::nullopt;
      path.push_back(static_cast<char>(value));
      i += 2;
    } else {
      path.push_back(rest[i]);
    }
  }
  return path;
}

}  // namespace

std::vector<std::string> parse_uri_list(std::string_view text) {
  std::vector<std::string> paths;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // After trimming, blank lines and '#' lines are skipped, and a line that is not a local file
    // URI is dropped silently.
    if (line.empty() || line.front() == '#') continue;
    if (auto path = file_uri_path(line)) paths.push_back(std::move(*path));
  }
  return paths;
}

void DragTracker::start(Key key) {
  reset();
  active_ = true;
  key_ = key;
}

// Assigning a default tracker clears every field, so active_ turns false and the next keyed report
// starts afresh.
void DragTracker::reset() { *this = DragTracker{}; }

std::optional<DragEvent> DragTracker::motion(Key key, double x, double y) {
  // A motion from another key abandons the earlier drag's state.
  if (!active_ || key_ != key) start(key);
  x_ = x;
  y_ = y;
  // A motion cancels a leave reported before it, so the pending confirmation finds left_ false.
  left_ = false;
  if (!entered_) return std::nullopt;
  return DragEvent{DragEvent::Kind::Over, {}, x, y};
}

DragTracker::DataOutcome DragTracker::data(Key key, std::string_view uri_list) {
  if (!active_ || key_ != key) start(key);
  DataOutcome out;
  // Later deliveries for the same drag are ignored. paths_ holding an empty list still counts as
  // decided.
  if (paths_) return out;  // the first delivery of a drag decides
  paths_ = parse_uri_list(uri_list);
  // The drop came before the data, so this delivery completes it. It is accepted only if it
  // yielded a path, and the drag ends either way.
  if (drop_pending_) {
    out.drop_finished = true;
    if (!paths_->empty()) {
      out.drop_accepted = true;
      out.event = DragEvent{DragEvent::Kind::Drop, std::move(*paths_), x_, y_};
    }
    reset();
    return out;
  }
  // Enter waits for the paths it carries; until then, motions give no Over event.
  if (!paths_->empty() && !entered_) {
    entered_ = true;
    out.event = DragEvent{DragEvent::Kind::Enter, *paths_, x_, y_};
  }
  return out;
}

void DragTracker::leave(Key key) {
  if (active_ && key_ == key) left_ = true;
}

std::optional<DragEvent> DragTracker::leave_confirmed(Key key) {
  // A leave does not end a drop that waits for its data, nor a drag whose leave a later motion or
  // drop cancelled.
  if (!active_ || key_ != key || !left_ || drop_pending_) return std::nullopt;
  const bool entered = entered_;
  reset();
  // A drag that never entered ends without a Leave event.
  if (!entered) return std::nullopt;
  return DragEvent{DragEvent::Kind::Leave, {}, 0, 0};
}

DragTracker::Drop DragTracker::drop(Key key, double x, double y) {
  if (!active_ || key_ != key) start(key);
  x_ = x;
  y_ = y;
  left_ = false;
  Drop out;
  // An unset paths_ means no data yet. An empty list means the data held no local files, which is
  // reported as NotFiles.
  if (!paths_) {
    drop_pending_ = true;
    out.outcome = DropOutcome::AwaitingData;
    return out;
  }
  if (paths_->empty()) {
    reset();
    return out;
  }
  out.outcome = DropOutcome::Delivered;
  out.event = DragEvent{DragEvent::Kind::Drop, std::move(*paths_), x, y};
  reset();
  return out;
}

}  // namespace vantorel::shell
