// A request of a test driver over the automation socket, one line of JSON:
//   {"drop": "<text/uri-list>", "x": number, "y": number}: a drop at a
//     position in logical pixels;
//   {"listeners": "<event>"}: how many of the page's listeners an event of
//     the window reaches, so that a driver can wait until the page listens;
//   {"notice": true}: the text the window shows in place of its page while
//     the page is down (an empty line while the page is shown).
// The socket is named on the command line of an automation run; the page has
// no way to reach it.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace vantorel::shell {

struct DropRequest {
  std::string uri_list;
  double x = 0;
  double y = 0;
};

struct ListenersRequest {
  std::string event;
};

struct NoticeRequest {};

using AutomationRequest = std::variant<DropRequest, ListenersRequest, NoticeRequest>;

// The request of one line, or why it is not one.
std::expected<AutomationRequest, std::string> parse_automation_request(std::string_view line);

}  // namespace vantorel::shell
