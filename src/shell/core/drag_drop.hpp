// Files dragged onto the window: the drag's text/uri-list turned into paths,
// and the sequence of enter / over / drop / leave events the page hears.
//
// The toolkit reports a drag as motions, a data delivery (requested by the
// web view while the pointer still moves, not repeated after the drop), a
// leave (also reported just before a drop) and a drop. DragTracker keeps the
// paths of the current drag and turns these reports into the page's events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::shell {

// The local file paths of a text/uri-list (RFC 2483): one URI a line,
// comment lines starting with "#" skipped, "file:" URIs with an empty or
// "localhost" host only, percent escapes decoded. Anything else (other
// schemes, remote hosts, relative or NUL-holding paths) is left out.
std::vector<std::string> parse_uri_list(std::string_view text);

struct DragEvent {
  enum class Kind { Enter, Over, Drop, Leave };
  Kind kind = Kind::Enter;
  std::vector<std::string> paths;  // Enter and Drop
  double x = 0;                    // physical pixels; Enter, Over and Drop
  double y = 0;
};

class DragTracker {
 public:
  using Key = std::uintptr_t;  // identifies one drag (the toolkit's drag context)

  // The pointer is at (x, y) over the window.
  std::optional<DragEvent> motion(Key key, double x, double y);

  struct DataOutcome {
    std::optional<DragEvent> event;  // Enter, or Drop when the drop came first
    bool drop_finished = false;      // a drop waited for this data and is over now
    bool drop_accepted = false;      // ... and it carried files
  };
  // The drag's text/uri-list arrived.
  DataOutcome data(Key key, std::string_view uri_list);

  // The pointer left the window, or the drag ended. The toolkit also reports
  // this right before a drop, so it only counts once confirmed, a moment later.
  void leave(Key key);
  std::optional<DragEvent> leave_confirmed(Key key);

  enum class DropOutcome {
    NotFiles,     // the drag carries no file paths: not ours
    Delivered,    // `event` holds the drop
    AwaitingData  // the data has not arrived yet: request it, data() ends the drop
  };
  struct Drop {
    DropOutcome outcome = DropOutcome::NotFiles;
    std::optional<DragEvent> event;
  };
  // The items were released at (x, y).
  Drop drop(Key key, double x, double y);

  bool awaiting_drop_data(Key key) const { return active_ && key_ == key && drop_pending_; }

 private:
  void start(Key key);
  void reset();

  bool active_ = false;
  Key key_ = 0;
  std::optional<std::vector<std::string>> paths_;
  bool entered_ = false;
  bool left_ = false;
  bool drop_pending_ = false;
  double x_ = 0;
  double y_ = 0;
};

}  // namespace vantorel::shell
