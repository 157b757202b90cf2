/*
 * Keeps the page's event listeners in registration order and builds one script that runs the
 * matching callbacks. listen hands out ids from a counter, for_window and for_all filter by event
 * name, and event_delivery_script turns each selected listener into a callback call with the same
 * payload.
 */
#include "shell/core/events.hpp"

#include <algorithm>
#include <utility>

#include "shell/core/bridge_script.hpp"

namespace vantorel::shell {

std::uint32_t EventRegistry::listen(std::string event, EventTarget target, std::uint32_t handler) {
  const std::uint32_t id = next_id_++;
  // When the counter wraps, 1 follows rather than 0, so 0 is never issued.
  if (next_id_ == 0) next_id_ = 1;
  listeners_.push_back(Listener{id, std::move(event), std::move(target), handler});
  return id;
}

void EventRegistry::unlisten(std::string_view event, std::uint32_t id) {
  // Both the id and the event must match; the same id under another event name is left alone.
  std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && l.event == event; });
}

void EventRegistry::clear() { listeners_.clear(); }

std::vector<Listener> EventRegistry::for_window(std::string_view event, std::string_view window_label) const {
  std::vector<Listener> out;
  for (const Listener& l : listeners_) {
    if (l.event != event) continue;
    // For kinds other than "Any", only the label is compared; the kind string itself is not
    // checked.
    if (l.target.kind == "Any" || l.target.label == window_label) out.push_back(l);
  }
  return out;
}

std::vector<Listener> EventRegistry::for_all(std::string_view event) const {
  std::vector<Listener> out;
  for (const Listener& l : listeners_) {
    if (l.event == event) out.push_back(l);
  }
  return out;
}

std::string json_text(const nlohmann::json& value) {
  // The replace handler swaps invalid UTF-8 for U+FFFD instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string event_delivery_script(const std::vector<Listener>& listeners, std::string_view event,
                                  const nlohmann::json& payload) {
  std::string script;
  for (const Listener& l : listeners) {
    const nlohmann::json message = {{"event", event}, {"id", l.id}, {"payload", payload}};
    // Each listener gets its own id in the message, so the page can tell which registration fired.
    script += run_callback_script(l.handler, json_text(message));
    script += '\n';
  }
  return script;
}

}  // namespace vantorel::shell
