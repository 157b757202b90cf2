// The file-system plugin: whole-file reads and folder listings for the page,
// within the paths the scope allows (the compiled scope plus what the user
// dropped or picked). The work runs on a worker thread.
#include <string>

#include "engine/failure_text.hpp"
#include "shell/app_shell.hpp"
#include "shell/core/events.hpp"
#include "shell/core/plugin_args.hpp"

namespace vantorel::shell {

namespace {

class FsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }

  bool implements(std::string_view command) const override { return command == "read_file" || command == "read_dir"; }

  void attach(Shell& shell) override { scope_ = &shell.fs_scope(); }

  void invoke(std::string_view command, const nlohmann::json& args, Responder responder) override {
    const std::string cmd(command);
    auto path = string_arg(args, cmd, "path");
    if (!path) return responder.error(path.error());
    context::FsScope* scope = scope_;
    const bool read_file = command == "read_file";
    run_in_background([scope, read_file, path = std::move(*path), responder] {
      try {
        auto allowed = scope->check(path);
        if (!allowed) return responder.error(allowed.error());
        if (read_file) {
          auto file = open_regular_file(*allowed, path);
          if (!file) return responder.error(file.error());
          return responder.send(Answer::bytes_of(std::move(*file), path));
        }
        auto entries = list_directory(*allowed, path);
        if (!entries) return responder.error(entries.error());
        responder.json(json_text(*entries));
      } catch (const std::exception& e) {
        responder.error(failure_text(e));
      }
    });
  }

 private:
  context::FsScope* scope_ = nullptr;
};

}  // namespace

std::unique_ptr<Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace vantorel::shell
