// A simulated drop sent by a test driver over the automation drop socket:
// one line of JSON {"drop": "<text/uri-list>", "x": number, "y": number},
// a position in logical pixels. The socket is named on the command line of
// an automation run; the page has no way to reach it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vantorel::shell {

struct DropRequest {
  std::string uri_list;
  double x = 0;
  double y = 0;
};

// The request of one line, or why it is not one.
std::expected<DropRequest, std::string> parse_drop_request(std::string_view line);

}  // namespace vantorel::shell
