// A request of a test driver over the automation socket, one line of JSON:
//   {"drop": "<text/uri-list>", "x": number, "y": number}: a drop at a
//     position in logical pixels;
//   {"listeners": "<event>"}: how many of the page's listeners an event of
//     the window reaches, so that a driver can wait until the page listens;
//   {"notice": true}: the text the window shows in place of its page while
//     the page is down (an empty line while the page is shown);
// and two that only a test build (VANTOREL_TEST_HOOKS) answers:
//   {"reload": "now"}: a reload of the page that waits for the crash-reload
//     limit is done at once, as its timer would do it when due;
//   {"file_dialog": true}: the open file dialog as the driver sees it: its
//     X window, whether it has the focus, and the text of its focused entry
//     (see AppShell::file_dialog_state).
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

struct ReloadNowRequest {};

struct FileDialogRequest {};

using AutomationRequest =
    std::variant<DropRequest, ListenersRequest, NoticeRequest, ReloadNowRequest, FileDialogRequest>;

// The request of one line, or why it is not one.
std::expected<AutomationRequest, std::string> parse_automation_request(std::string_view line);

}  // namespace vantorel::shell
