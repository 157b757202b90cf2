// The shell's event plugin: the page subscribes to events (the window's drag
// and drop events among them) and may emit its own.
#include <string>

#include "shell/app_shell.hpp"
#include "shell/core/plugin_args.hpp"

namespace vantorel::shell {

namespace {

class EventPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "event"; }

  bool implements(std::string_view command) const override {
    return command == "listen" || command == "unlisten" || command == "emit";
  }

  void attach(Shell& shell) override { shell_ = &shell; }

  // The event name is required by all three commands and is read before dispatch; each argument
  // error answers the call and stops there.
  void invoke(std::string_view command, const nlohmann::json& args, Responder responder) override {
    const std::string cmd(command);
    auto event = string_arg(args, cmd, "event");
    if (!event) return responder.error(event.error());
    if (command == "listen") {
      auto target = read_target(args, cmd);
      if (!target) return responder.error(target.error());
      auto handler = u32_arg(args, cmd, "handler");
      if (!handler) return responder.error(handler.error());
      const std::uint32_t id = shell_->events().listen(std::move(*event), std::move(*target), *handler);
      // The new listener id goes back as the text of a JSON number.
      return responder.json(std::to_string(id));
    }
    if (command == "unlisten") {
      auto id = u32_arg(args, cmd, "eventId");
      if (!id) return responder.error(id.error());
      shell_->events().unlisten(*event, *id);
      return responder.json("null");
    }
    // Anything that reaches this point is emit; a missing payload, or args that are not an object,
    // emits JSON null.
    const auto payload = args.is_object() && args.contains("payload") ? args.at("payload") : nlohmann::json();
    shell_->emit(*event, payload);
    responder.json("null");
  }

 private:
  // Reads target as an object with a kind; every kind other than exactly "Any" must also carry a
  // label, which stays unset for "Any".
  static std::expected<EventTarget, std::string> read_target(const nlohmann::json& args, const std::string& cmd) {
    auto target = required_arg(args, cmd, "target");
    if (!target) return std::unexpected(target.error());
    const nlohmann::json& t = **target;
    auto kind = string_arg(t, cmd, "kind");
    if (!kind) return std::unexpected(kind.error());
    EventTarget out;
    out.kind = std::move(*kind);
    if (out.kind != "Any") {
      auto label = string_arg(t, cmd, "label");
      if (!label) return std::unexpected(label.error());
      out.label = std::move(*label);
    }
    return out;
  }

  Shell* shell_ = nullptr;
};

}  // namespace

std::unique_ptr<Plugin> make_event_plugin() { return std::make_unique<EventPlugin>(); }

}  // namespace vantorel::shell
