/*
 * Turns one line from the automation socket into a typed request, or into the text of why it is
 * refused. The keys are tried in a fixed order (listeners, notice, reload, file_dialog, drop), and
 * the first one present decides, so {"notice": true, "drop": "a"} is a notice request.
 */
#include "shell/core/automation_request.hpp"

#include <nlohmann/json.hpp>

#include "messages.hpp"

namespace vantorel::shell {

std::expected<AutomationRequest, std::string> parse_automation_request(std::string_view line) {
  // Malformed JSON gives a discarded value rather than an exception. That value is not an object,
  // so it gets the not-an-object refusal.
  const nlohmann::json request = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!request.is_object()) return std::unexpected(std::string(msg::kDropNotAnObject));
  if (const auto listeners = request.find("listeners"); listeners != request.end()) {
    if (!listeners->is_string()) return std::unexpected(std::string(msg::kAutomationNoRequest));
    return ListenersRequest{listeners->get<std::string>()};
  }
  if (const auto notice = request.find("notice"); notice != request.end()) {
    if (*notice != true) return std::unexpected(std::string(msg::kAutomationNoRequest));
    return NoticeRequest{};
  }
  if (const auto reload = request.find("reload"); reload != request.end()) {
    if (*reload != "now") return std::unexpected(std::string(msg::kAutomationNoRequest));
    return ReloadNowRequest{};
  }
  if (const auto dialog = request.find("file_dialog"); dialog != request.end()) {
    if (*dialog != true) return std::unexpected(std::string(msg::kAutomationNoRequest));
    return FileDialogRequest{};
  }
  const auto drop = request.find("drop");
  if (drop == request.end() || !drop->is_string()) return std::unexpected(std::string(msg::kAutomationNoRequest));
  DropRequest out;
  out.uri_list = drop->get<std::string>();
  // Each coordinate is optional and stays 0 when absent. A present coordinate that is not a number
  // refuses the whole line, and the refusal names the axis.
  for (const char* axis : {"x", "y"}) {
    const auto value = request.find(axis);
    if (value == request.end()) continue;
    if (!value->is_number()) return std::unexpected(msg::fill(msg::kDropBadPosition, axis));
    (axis[0] == 'x' ? out.x : out.y) = value->get<double>();
  }
  return out;
}

}  // namespace vantorel::shell
