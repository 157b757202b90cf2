// Files dragged onto the window. GTK reports the drag on the web view; the
// web view itself asks for the drag's data while the pointer moves, and we
// read the text/uri-list from that delivery (it is not repeated after the
// drop). Dropped paths become readable before the page hears of them.
#include <cstring>

#include "shell/app_shell.hpp"

namespace vantorel::shell {

namespace {

constexpr const char* kUriListTarget = "text/uri-list";
constexpr guint kLeaveConfirmDelayMs = 100;

DragTracker::Key key_of(GdkDragContext* context) { return reinterpret_cast<DragTracker::Key>(context); }

bool offers_uri_list(GdkDragContext* context) {
  const GdkAtom uri_list = gdk_atom_intern_static_string(kUriListTarget);
  for (GList* target = gdk_drag_context_list_targets(context); target != nullptr; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list) return true;
  }
  return false;
}

double scale_of(GtkWidget* widget) { return static_cast<double>(gtk_widget_get_scale_factor(widget)); }

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint, gpointer self) {
  if (offers_uri_list(context)) {
    const double scale = scale_of(widget);
    static_cast<AppShell*>(self)->drag_motion(key_of(context), x * scale, y * scale);
  }
  return FALSE;  // the web view goes on handling the drag (and fetches its data)
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
             gpointer self) {
  GdkAtom target = gtk_selection_data_get_target(data);
  if (target != gdk_atom_intern_static_string(kUriListTarget)) return;
  const guchar* bytes = gtk_selection_data_get_data(data);
  const gint length = gtk_selection_data_get_length(data);
  const std::string_view text = bytes != nullptr && length > 0 ? std::string_view(reinterpret_cast<const char*>(bytes),
                                                                                  static_cast<std::size_t>(length))
                                                               : std::string_view();
  auto* shell = static_cast<AppShell*>(self);
  const DragTracker::DataOutcome outcome = shell->drag_data(key_of(context), text);
  if (outcome.drop_finished) {
    // We asked for this delivery at the drop: it is ours alone.
    gtk_drag_finish(context, outcome.drop_accepted ? TRUE : FALSE, FALSE, time);
    g_signal_stop_emission_by_name(widget, "drag-data-received");
  }
}

void on_leave(GtkWidget*, GdkDragContext* context, guint, gpointer self) {
  static_cast<AppShell*>(self)->drag_leave(key_of(context));
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self) {
  if (!offers_uri_list(context)) return FALSE;
  const double scale = scale_of(widget);
  const DragTracker::Drop drop = static_cast<AppShell*>(self)->drag_drop(key_of(context), x * scale, y * scale);
  switch (drop.outcome) {
    case DragTracker::DropOutcome::NotFiles: return FALSE;
    case DragTracker::DropOutcome::Delivered: gtk_drag_finish(context, TRUE, FALSE, time); return TRUE;
    case DragTracker::DropOutcome::AwaitingData:
      gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriListTarget), time);
      return TRUE;
  }
  return FALSE;
}

struct PendingLeave {
  AppShell* shell;
  DragTracker::Key key;
};

}  // namespace

void AppShell::connect_drag_signals() {
  if (!settings_->drag_drop_enabled) return;
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_motion), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_data), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(on_leave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drop), this);
}

void AppShell::drag_motion(DragTracker::Key key, double x, double y) {
  if (auto event = drag_.motion(key, x, y)) emit_drag_event(*event);
}

DragTracker::DataOutcome AppShell::drag_data(DragTracker::Key key, std::string_view uri_list) {
  DragTracker::DataOutcome outcome = drag_.data(key, uri_list);
  if (outcome.event) emit_drag_event(*outcome.event);
  return outcome;
}

void AppShell::drag_leave(DragTracker::Key key) {
  drag_.leave(key);
  // GTK reports a leave right before every drop too: only a leave that no
  // drop follows counts.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kLeaveConfirmDelayMs,
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<PendingLeave*>(data);
        if (auto event = pending->shell->drag_.leave_confirmed(pending->key)) pending->shell->emit_drag_event(*event);
        return G_SOURCE_REMOVE;
      },
      new PendingLeave{this, key}, [](gpointer data) { delete static_cast<PendingLeave*>(data); });
}

DragTracker::Drop AppShell::drag_drop(DragTracker::Key key, double x, double y) {
  DragTracker::Drop drop = drag_.drop(key, x, y);
  if (drop.event) emit_drag_event(*drop.event);
  return drop;
}

void AppShell::simulate_drop(std::string_view uri_list, double x, double y) {
  // The order in which GTK reports a real drop: motion, the web view's data
  // request, more motion, leave, drop.
  static DragTracker::Key next_key = 1;
  const DragTracker::Key key = next_key++;
  const double scale = scale_of(GTK_WIDGET(view_));
  drag_motion(key, x * scale, y * scale);
  drag_data(key, uri_list);
  drag_motion(key, x * scale, y * scale);
  drag_leave(key);
  drag_drop(key, x * scale, y * scale);
}

void AppShell::emit_drag_event(const DragEvent& event) {
  const nlohmann::json position = {{"x", event.x}, {"y", event.y}};
  switch (event.kind) {
    case DragEvent::Kind::Enter:
      emit_window_event(kDragEnterEvent, {{"paths", event.paths}, {"position", position}});
      break;
    case DragEvent::Kind::Over: emit_window_event(kDragOverEvent, {{"position", position}}); break;
    case DragEvent::Kind::Drop:
      // Readable before the page hears of them.
      for (const std::string& path : event.paths) scope_.allow_dropped(path);
      emit_window_event(kDragDropEvent, {{"paths", event.paths}, {"position", position}});
      break;
    case DragEvent::Kind::Leave: emit_window_event(kDragLeaveEvent, nullptr); break;
  }
}

}  // namespace vantorel::shell
