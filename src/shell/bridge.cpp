// The native end of the page bridge: each call the page posts arrives here on
// the main thread, passes the access check and goes to a plugin or to the
// command handler; its one answer goes back as the reply of the posted
// message. Events reach the page by evaluating a script in it.
#include <gio/gunixfdlist.h>

#include <exception>
#include <utility>

#include "engine/failure_text.hpp"
#include "messages.hpp"
#include "shell/app_shell.hpp"
#include "shell/core/bridge_script.hpp"
#include "shell/core/call_args.hpp"

namespace vantorel::shell {

namespace {

// Message name and parameters understood by the web-process extension.
constexpr const char* kBytesMessage = "vantorel-bytes";

// A text property read whole, with its length: a NUL inside it is part of the
// text (a command name "a\0b" is not the command "a").
std::string string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string out;
  if (value != nullptr && jsc_value_is_string(value)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    if (bytes != nullptr) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      if (data != nullptr) out.assign(data, size);
      g_bytes_unref(bytes);
    }
  }
  if (value != nullptr) g_object_unref(value);
  return out;
}

std::uint32_t u32_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::uint32_t out = 0;
  if (value != nullptr && jsc_value_is_number(value)) {
    const double number = jsc_value_to_double(value);
    if (number >= 0 && number <= 4294967295.0) out = static_cast<std::uint32_t>(number);
  }
  if (value != nullptr) g_object_unref(value);
  return out;
}

bool bool_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  const bool out = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value != nullptr) g_object_unref(value);
  return out;
}

// The [kind, text] pair that answers a posted call; the text keeps its length
// (an error text may hold a NUL taken from the call).
JSCValue* answer_value(JSCContext* js, AnswerKind kind, const std::string* text) {
  JSCValue* pair = jsc_value_new_array(js, G_TYPE_INT, static_cast<int>(kind), G_TYPE_NONE);
  if (text != nullptr) {
    GBytes* bytes = g_bytes_new(text->data(), text->size());
    JSCValue* string = jsc_value_new_string_from_bytes(js, bytes);
    g_bytes_unref(bytes);
    jsc_value_object_set_property_at_index(pair, 1, string);
    g_object_unref(string);
  }
  return pair;
}

}  // namespace

Responder::State::~State() {
  WebKitScriptMessageReply* owned_reply = reply;
  JSCContext* owned_js = js;
  run_on_main([owned_reply, owned_js] {
    if (owned_reply != nullptr) webkit_script_message_reply_unref(owned_reply);
    if (owned_js != nullptr) g_object_unref(owned_js);
  });
}

void Responder::send(Answer answer) const {
  if (state_->answered.exchange(true)) return;
  if (answer.kind == Answer::Kind::File && !state_->bytes_extension) {
    // No extension in the page: the bytes travel as base64 text. Read here,
    // on the calling (worker) thread, not on the main thread.
    try {
      auto bytes = read_to_end(answer.file->get(), answer.text);
      if (bytes) {
        gchar* encoded = g_base64_encode(bytes->data(), bytes->size());
        answer = Answer{Answer::Kind::Base64, encoded, nullptr};
        g_free(encoded);
      } else {
        answer = Answer::error(bytes.error());
      }
    } catch (const std::exception& e) {
      answer = Answer::error(failure_text(e));
    }
  }
  auto state = state_;
  run_on_main([state, answer = std::move(answer)]() mutable { state->shell->deliver(*state, std::move(answer)); });
}

void AppShell::install_bridge(WebKitUserContentManager* content) {
  std::string source = bridge_script(settings_->label, settings_->label);
  for (const auto& plugin : plugins_) {
    source += '\n';
    source += plugin->page_script();
  }
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  const std::string handler(kIpcHandlerName);
  const std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&AppShell::on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
}

gboolean AppShell::on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                     gpointer self) {
  static_cast<AppShell*>(self)->dispatch(message, reply);
  return TRUE;
}

void AppShell::dispatch(JSCValue* message, WebKitScriptMessageReply* reply) {
  auto state = std::make_shared<Responder::State>();
  state->shell = this;
  state->reply = webkit_script_message_reply_ref(reply);
  state->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  state->ticket = gate_.issue();
  const bool is_object = jsc_value_is_object(message);
  const std::string command = is_object ? string_property(message, "cmd") : std::string();
  const std::string args_text = is_object ? string_property(message, "args") : std::string();
  if (is_object) {
    state->callback = u32_property(message, "callback");
    state->error = u32_property(message, "error");
    state->bytes_extension = bool_property(message, "bytes");
  }
  Responder responder(state);

  // Arguments nested too deep are refused before anything else sees them.
  auto parsed = parse_call_args(command, args_text);
  if (!parsed) {
    responder.error(std::move(parsed.error()));
    return;
  }
  nlohmann::json args = std::move(*parsed);

  const char* uri = webkit_web_view_get_uri(view_);
  const std::string page = uri ? uri : "";
  const context::Caller caller{settings_->label, settings_->label, is_own_page(page), page};
  auto routed =
      context::route_command(context_.access, command, caller, [this](std::string_view plugin, std::string_view name) {
        const Plugin* found = find_plugin(plugin);
        return found != nullptr && found->implements(name);
      });
  if (!routed) {
    responder.error(routed.error());
    return;
  }
  try {
    if (routed->route == context::Route::Own) {
      CommandCall call{command, std::move(args), ReplyHandle([responder](bool ok, std::string payload) {
                         responder.send(ok ? Answer::json(std::move(payload)) : Answer::error(std::move(payload)));
                       })};
      if (!handler_ || !handler_(call)) responder.error(msg::fill(msg::kCommandNotFound, command));
      return;
    }
    Plugin* plugin = find_plugin(routed->plugin);
    if (plugin == nullptr) {
      responder.error(msg::fill(msg::kCommandNotFound, routed->command));
      return;
    }
    plugin->invoke(routed->command, args, responder);
  } catch (const std::exception& e) {
    responder.error(e.what());
  }
}

void AppShell::deliver(Responder::State& state, Answer answer) {
  // A call of a page that has been replaced meanwhile: nobody waits for it.
  if (!gate_.admits(state.ticket)) return;
  JSCValue* value = nullptr;
  switch (answer.kind) {
    case Answer::Kind::Json: value = answer_value(state.js, AnswerKind::Json, &answer.text); break;
    case Answer::Kind::Error: value = answer_value(state.js, AnswerKind::Error, &answer.text); break;
    case Answer::Kind::Base64: value = answer_value(state.js, AnswerKind::Base64, &answer.text); break;
    case Answer::Kind::File: {
      // The extension in the page reads the file from this descriptor and
      // hands the bytes to the page's callback itself.
      GError* error = nullptr;
      GUnixFDList* fds = g_unix_fd_list_new();
      if (g_unix_fd_list_append(fds, answer.file->get(), &error) < 0) {
        const std::string text = msg::fill(msg::kFsReadFailed, answer.text, error->message);
        g_error_free(error);
        g_object_unref(fds);
        value = answer_value(state.js, AnswerKind::Error, &text);
        break;
      }
      WebKitUserMessage* bytes_message = webkit_user_message_new_with_fd_list(
          kBytesMessage, g_variant_new("(uus)", state.callback, state.error, answer.text.c_str()), fds);
      g_object_unref(fds);
      webkit_web_view_send_message_to_page(view_, bytes_message, nullptr, nullptr, nullptr);
      value = answer_value(state.js, AnswerKind::Delivered, nullptr);
      break;
    }
  }
  webkit_script_message_reply_return_value(state.reply, value);
  g_object_unref(value);
}

void AppShell::evaluate(const std::string& script) {
  if (script.empty()) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void AppShell::emit(std::string_view event, const nlohmann::json& payload) {
  evaluate(event_delivery_script(events_.for_all(event), event, payload));
}

void AppShell::emit_window_event(std::string_view event, const nlohmann::json& payload) {
  evaluate(event_delivery_script(events_.for_window(event, settings_->label), event, payload));
}

}  // namespace vantorel::shell
