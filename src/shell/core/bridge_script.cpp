/*
 * Builds the scripts the shell puts into the page: the bridge that defines
 * window.__VANTOREL_INTERNALS__, the opener's link-click handler, and one-line scripts that run a
 * page callback. The bridge keeps a map from random 32-bit ids to callbacks. Its ipc posts a call
 * carrying a success id and an error id to the message handler, and when the posted promise
 * settles it runs one of the two according to the answer. The link script and run_callback_script
 * both reach the page through those internals, so they do nothing useful until the bridge has run.
 */
#include "shell/core/bridge_script.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vantorel::shell {

namespace {

// {0}: window label, {1}: web view label, {2}: message handler name (all
// JSON string literals).
constexpr std::string_view kBridgeTemplate = R"JS((() => {{
  "use strict";
  if (window.__VANTOREL_INTERNALS__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[{2}];
  if (!channel) return;
  // Set by the shell's web-process extension when it can hand file bytes to
  // the page directly.
  const bytesExtension = window.__vantorel_bytes_extension === true;
  try {{ delete window.__vantorel_bytes_extension; }} catch (_) {{}}

  const callbacks = new Map();
  const randomId = () => crypto.getRandomValues(new Uint32Array(1))[0];

  function transformCallback(fn, once) {{
    let id = randomId();
    while (callbacks.has(id)) id = randomId();
    callbacks.set(id, once ? (value) => {{
      callbacks.delete(id);
      if (typeof fn === "function") fn(value);
    }} : (value) => {{
      if (typeof fn === "function") fn(value);
    }});
    return id;
  }}

  function unregisterCallback(id) {{
    callbacks.delete(id);
  }}

  function runCallback(id, value) {{
    const callback = callbacks.get(id);
    if (!callback) {{
      console.warn(`[vantorel] callback ${{id}} is not registered; the answer is dropped (the page was reloaded meanwhile?)`);
      return;
    }}
    callback(value);
  }}

  const fromBase64 = (text) => {{
    if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(text);
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }};

  function ipc(cmd, callbackId, errorId, argsJson) {{
    const args = typeof argsJson === "string" ? argsJson : JSON.stringify(argsJson === undefined ? {{}} : argsJson);
    const message = {{ cmd: String(cmd), args, callback: callbackId >>> 0, error: errorId >>> 0, bytes: bytesExtension }};
    channel.postMessage(message).then((answer) => {{
      if (!Array.isArray(answer)) return;  // the shell dropped a stale call
      const [kind, value] = answer;
      if (kind === 0) {{
        runCallback(errorId, value);
      }} else if (kind === 1) {{
        let decoded;
        try {{
          decoded = JSON.parse(value);
        }} catch (e) {{
          runCallback(errorId, String(e));
          return;
        }}
        runCallback(callbackId, decoded);
      }} else if (kind === 2) {{
        runCallback(callbackId, fromBase64(value));
      }}
    }}, (e) => runCallback(errorId, e instanceof Error ? e.message : String(e)));
  }}

  const metadata = Object.freeze({{
    currentWindow: Object.freeze({{ label: {0} }}),
    currentWebview: Object.freeze({{ windowLabel: {0}, label: {1} }}),
  }});
  Object.defineProperty(window, "__VANTOREL_INTERNALS__", {{
    value: Object.freeze({{ metadata, transformCallback, unregisterCallback, runCallback, ipc }}),
    writable: false,
    configurable: false,
    enumerable: false,
  }});
}})();
)JS";

// Listens in the capture phase on window, so it sees a click before the target's own handlers. A
// click the page has already default-prevented is left alone. Both callbacks are one-shot, so
// their ids leave the map once the call answers.
constexpr std::string_view kOpenerLinkScript = R"JS((() => {
  "use strict";
  const internals = window.__VANTOREL_INTERNALS__;
  if (!internals) return;
  const schemes = new Set(["http:", "https:", "mailto:", "tel:"]);
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node instanceof HTMLAnchorElement);
    if (!link || !link.href) return;
    if (!(link.target === "_blank" || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href);
    } catch (_) {
      return;
    }
    if (!schemes.has(url.protocol)) return;
    event.preventDefault();
    const ok = internals.transformCallback(() => {}, true);
    const failed = internals.transformCallback((error) => console.error(error), true);
    internals.ipc("plugin:opener|open_url", ok, failed, JSON.stringify({ url: url.href }));
  }, true);
})();
)JS";

}  // namespace

// Each label goes in as a JSON string literal, so a quote or backslash in it cannot end the string
// early, and invalid UTF-8 is replaced rather than throwing. The doubled braces in the template
// are literal braces for fmt.
std::string bridge_script(std::string_view window_label, std::string_view webview_label) {
  const auto literal = [](std::string_view text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  return fmt::format(fmt::runtime(kBridgeTemplate), literal(window_label), literal(webview_label),
                     literal(kIpcHandlerName));
}

std::string opener_link_script() { return std::string(kOpenerLinkScript); }

// The json text is inserted as written, not quoted, so it must already be a JSON value. For
// example, id 7 with {"a":1} gives runCallback(7, {"a":1}). A page without the bridge logs the
// error to the console instead of throwing.
std::string run_callback_script(std::uint32_t id, std::string_view json) {
  return fmt::format("try {{ window.__VANTOREL_INTERNALS__.runCallback({}, {}); }} catch (e) {{ console.error(e); }}",
                     id, json);
}

}  // namespace vantorel::shell
