// The native dialog plugin: the open dialog for files (with filters, one or
// many) or one folder. The dialog runs asynchronously; cancelling answers
// null. Picked paths become readable for the rest of the run.
#include <filesystem>
#include <string>
#include <vector>

#include "shell/app_shell.hpp"
#include "shell/core/dialog_options.hpp"
#include "shell/core/events.hpp"

namespace vantorel::shell {

namespace {

// Everything the response callback needs, kept on the heap from invoke until the dialog answers;
// on_response takes it back into a unique_ptr, so it is freed however the callback ends.
struct PendingDialog {
  Shell* shell;
  OpenDialogOptions options;
  Responder responder;
};

// Runs once, when the dialog closes: on accept, every chosen path is allowed in the file-system
// scope (recursively when the options ask for it) before the answer goes out, so the page can read
// what it got; any other response leaves picked empty for open_dialog_answer.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  std::vector<std::string> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The list and its strings are newly allocated; each string is copied into picked, then list
    // and strings are freed together.
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = names; item != nullptr; item = item->next) {
      picked.emplace_back(static_cast<const char*>(item->data));
    }
    g_slist_free_full(names, g_free);
  }
  for (const std::string& path : picked) pending->shell->fs_scope().allow_picked(path, pending->options.recursive);
  pending->responder.json(json_text(open_dialog_answer(pending->options, picked)));
  // Drops the reference that gtk_file_chooser_native_new gave, which kept the dialog alive until
  // it answered.
  g_object_unref(dialog);
}

class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }

  bool implements(std::string_view command) const override { return command == "open"; }

  void attach(Shell& shell) override { shell_ = &shell; }

  // Bad options are answered with an error and no dialog appears; otherwise a modal, local-only
  // chooser is built over the shell window and invoke returns at once, the answer coming later
  // from on_response.
  void invoke(std::string_view, const nlohmann::json& args, Responder responder) override {
    auto options = parse_open_options(args);
    if (!options) return responder.error(options.error());
    const OpenDialogOptions& o = *options;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        o.title ? o.title->c_str() : nullptr, shell_->window(),
        o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(files, o.multiple ? TRUE : FALSE);
    gtk_file_chooser_set_local_only(files, TRUE);
    // Filters apply only to choosing files; a folder choice ignores them.
    if (!o.directory) {
      for (const DialogFilter& filter : o.filters) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, filter.name.c_str());
        for (const std::string& extension : filter.extensions) {
          gtk_file_filter_add_pattern(f, extension_pattern(extension).c_str());
        }
        gtk_file_chooser_add_filter(files, f);  // takes the floating reference
      }
    }
    if (o.directory && !o.default_path) {
      // Start a folder choice in the home folder rather than in "Recent",
      // where no folder can be chosen.
      gtk_file_chooser_set_current_folder(files, g_get_home_dir());
    }
    if (o.default_path) {
      std::error_code ec;
      // An existing directory becomes the starting folder; anything else, including a path that
      // does not exist or one that is_directory fails on (ec keeps it from throwing), is
      // preselected as a file name.
      if (std::filesystem::is_directory(*o.default_path, ec)) {
        gtk_file_chooser_set_current_folder(files, o.default_path->c_str());
      } else {
        gtk_file_chooser_set_filename(files, o.default_path->c_str());
      }
    }
    // The options are moved only here, after the last use of o, which refers into them.
    auto* pending = new PendingDialog{shell_, std::move(*options), std::move(responder)};
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

 private:
  Shell* shell_ = nullptr;
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace vantorel::shell
