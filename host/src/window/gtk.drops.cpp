// Files dropped from other programs: the page gets their absolute paths and the drop point
// (window.__tlvHostEvent({type: "drop", paths, x, y}), in CSS pixels) and decides what the
// drop means there. The engine still handles the drop as usual; the navigation policy keeps
// it from opening the file in place of the page. Drags that start in the page itself are the
// page's own and are left alone.
#include "gtk.window.impl.h"

namespace tlv::host {

void GtkMainWindow::install_drops() {
  // Connected before the view's own handlers run (those are class handlers, run last).
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
}

// WebKit asks for the data while the drag moves over it, so the URIs usually arrive before
// the drop does; a drop that comes first waits for them.
void GtkMainWindow::on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint,
                                          GtkSelectionData* data, guint, guint, gpointer self) {
  auto* window = static_cast<GtkMainWindow*>(self);
  if (gtk_drag_get_source_widget(context) != nullptr) return;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return;
  std::vector<std::string> paths;
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    // Only local files have a path the server can copy or move.
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  window->track_drag(context);
  window->drag_uris_[context] = std::move(paths);
  if (window->pending_drops_.contains(context)) window->deliver_drop(context);
}

gboolean GtkMainWindow::on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint,
                                     gpointer self) {
  auto* window = static_cast<GtkMainWindow*>(self);
  if (gtk_drag_get_source_widget(context) != nullptr) return FALSE;
  // Widget pixels to the page's CSS pixels.
  const double zoom = webkit_web_view_get_zoom_level(window->view_);
  window->track_drag(context);
  window->pending_drops_[context] = {x / zoom, y / zoom};
  if (window->drag_uris_.contains(context)) window->deliver_drop(context);
  return FALSE;  // the engine goes on with the drop
}

// A drag context lives until its drag ends; what is kept about it goes with it, so that a later
// drag at the same address starts afresh.
void GtkMainWindow::track_drag(GdkDragContext* context) {
  if (drag_uris_.contains(context) || pending_drops_.contains(context)) return;
  g_object_weak_ref(
      G_OBJECT(context),
      [](gpointer self, GObject* gone) {
        auto* w = static_cast<GtkMainWindow*>(self);
        auto* ctx = reinterpret_cast<GdkDragContext*>(gone);
        w->drag_uris_.erase(ctx);
        w->pending_drops_.erase(ctx);
      },
      this);
}

void GtkMainWindow::deliver_drop(GdkDragContext* context) {
  auto point = pending_drops_[context];
  pending_drops_.erase(context);
  std::vector<std::string> paths = std::move(drag_uris_[context]);
  drag_uris_.erase(context);
  if (paths.empty()) return;
  send_event({{"type", "drop"}, {"paths", paths}, {"x", point.first}, {"y", point.second}});
}

}  // namespace tlv::host
