// The shell's event system: the page's listeners (registered through
// plugin:event|listen) and the scripts that hand an event to them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantorel::shell {

// The window drag-and-drop events.
inline constexpr std::string_view kDragEnterEvent = "vantorel://drag-enter";
inline constexpr std::string_view kDragOverEvent = "vantorel://drag-over";
inline constexpr std::string_view kDragDropEvent = "vantorel://drag-drop";
inline constexpr std::string_view kDragLeaveEvent = "vantorel://drag-leave";

// Whom a listener listens to: kind "Any" hears every emitter; the other kinds
// ("AnyLabel", "Window", "Webview", "WebviewWindow") hear the one label.
struct EventTarget {
  std::string kind = "Any";
  std::string label;
};

struct Listener {
  std::uint32_t id = 0;  // returned to the page by listen
  std::string event;
  EventTarget target;
  std::uint32_t handler = 0;  // the page's callback id
};

// Lives on the main thread; cleared when the page is reloaded (its callbacks
// are gone with it).
class EventRegistry {
 public:
  std::uint32_t listen(std::string event, EventTarget target, std::uint32_t handler);
  void unlisten(std::string_view event, std::uint32_t id);
  void clear();

  // The listeners of `event` that an event of the window `window_label` reaches.
  std::vector<Listener> for_window(std::string_view event, std::string_view window_label) const;
  // The listeners of `event` that a global emit reaches: all of them.
  std::vector<Listener> for_all(std::string_view event) const;

 private:
  std::vector<Listener> listeners_;
  std::uint32_t next_id_ = 1;
};

// One script that calls every listener's callback with {event, id, payload}.
std::string event_delivery_script(const std::vector<Listener>& listeners, std::string_view event,
                                  const nlohmann::json& payload);

// JSON text of a value for the page; invalid UTF-8 (a path that is not valid
// text) is replaced rather than failing.
std::string json_text(const nlohmann::json& value);

}  // namespace vantorel::shell
