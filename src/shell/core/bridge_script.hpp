// The page side of the bridge: the script the shell injects at document
// start into every page of the main web view, and the scripts it evaluates
// later to hand events to the page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel::shell {

// Name of the web view's script message handler that carries the page's calls.
inline constexpr std::string_view kIpcHandlerName = "vantorel";

// Kinds of the [kind, value] pair with which the shell answers a posted call.
// Json: value is JSON text; Error: value is the error text; Base64: value is
// the bytes in standard base64; Delivered: the answer went to the page by
// another road (the bytes extension) and the pair carries nothing.
enum class AnswerKind : int { Error = 0, Json = 1, Base64 = 2, Delivered = 3 };

// The script that defines window.__VANTOREL_INTERNALS__ for a page shown in
// the window `window_label` by the web view `webview_label`.
std::string bridge_script(std::string_view window_label, std::string_view webview_label);

// The opener's link-click script: a primary click without Meta or Alt on a
// link with an http, https, mailto or tel address opens it with the system
// (through plugin:opener|open_url) when the link's target is "_blank" or Ctrl
// or Shift is held.
std::string opener_link_script();

// A script that calls the page's callback `id` with the JSON value `json`.
std::string run_callback_script(std::uint32_t id, std::string_view json);

}  // namespace vantorel::shell
