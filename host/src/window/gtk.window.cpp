// The GTK 3 + WebKitGTK 4.1 backend of the window layer (see window.h): the main window and
// its web view, the keyboard's native manners (Ctrl+Q, F11, zoom, reload), the remembered
// geometry, the engine's context menu, and the dialogs of the window layer. The other
// concerns are wired in by the other gtk.*.cpp files.
#include <cstdio>
#include <stdexcept>

#include "../app_state.h"
#include "../graphics_mode.h"
#include "gtk.window.impl.h"

namespace tlv::host {

namespace {

// g_build_filename returns a string the caller must free, so the path is copied into a std::string
// first and callers have nothing to release.
std::string user_dir(const char* base) {
  char* dir = g_build_filename(base, "tolvane", "webview", nullptr);
  std::string out(dir);
  g_free(dir);
  return out;
}

}  // namespace

// The order matters: the context and content manager must exist before the view, which takes them
// as construction properties, and the load starts last. `config` is only read here; what is needed
// later is copied into members.
GtkMainWindow::GtkMainWindow(const WindowConfig& config, WindowCallbacks callbacks)
    : callbacks_(std::move(callbacks)), settings_(config.settings), entry_url_(config.entry_url) {
  // Persistent storage per user, so the page's local storage survives between runs.
  std::string data_dir = user_dir(g_get_user_data_dir());
  std::string cache_dir = user_dir(g_get_user_cache_dir());
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  // The context keeps its own reference to the data manager, so ours can go at once.
  g_object_unref(data);
  content_ = webkit_user_content_manager_new();
  // view_ is still null at this point, so the bridge can only attach to context_ and content_.
  install_bridge();

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                       "user-content-manager", content_, nullptr));
  if (view_ == nullptr) throw std::runtime_error("cannot create the web view");
  // A new widget starts with a floating reference. Sinking it makes this object an owner, so view_
  // stays valid after the window around it is destroyed, until the destructor releases it.
  g_object_ref_sink(view_);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  install_navigation_policy();
  install_downloads();
  install_drops();
  install_crash_recovery();
  webkit_web_view_set_zoom_level(view_, settings_.zoom);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, config.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  const WindowGeometry& geometry = settings_.window;
  gtk_window_set_default_size(GTK_WINDOW(window_), geometry.width, geometry.height);
  // The position counts only when both coordinates are known; otherwise the window manager places
  // the window.
  if (geometry.x && geometry.y) gtk_window_move(GTK_WINDOW(window_), *geometry.x, *geometry.y);
  if (geometry.maximized) gtk_window_maximize(GTK_WINDOW(window_));
  if (!config.icon.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // The loader owns the decoded pixbuf and the window takes its own reference, so the loader can
    // be released below. Data that cannot be decoded just leaves the window without this icon.
    if (gdk_pixbuf_loader_write(loader, config.icon.data(), config.icon.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr))
      gtk_window_set_icon(GTK_WINDOW(window_), gdk_pixbuf_loader_get_pixbuf(loader));
    g_object_unref(loader);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Until the page paints, the view shows its own background, white by default. Under a dark
  // desktop theme it takes the theme's window colour instead, so a dark desktop never sees a
  // white flash at start or on a reload; a light one keeps the page's white.
  GdkRGBA theme_background;
  // The weights sum to 1, so a grey scores its own value: 0.2 in all three channels gives 0.2 and
  // counts as dark, 0.96 gives 0.96 and keeps the white. A theme that does not define the colour
  // fails the lookup, and the unset variable is never read.
  if (gtk_style_context_lookup_color(gtk_widget_get_style_context(window_), "theme_bg_color",
                                     &theme_background) &&
      0.2126 * theme_background.red + 0.7152 * theme_background.green +
              0.0722 * theme_background.blue <
          0.5) {
    theme_background.alpha = 1;
    webkit_web_view_set_background_color(view_, &theme_background);
  }
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);

  // Loading starts after every handler above is connected, so none of them misses an event of the
  // first load.
  webkit_web_view_load_uri(view_, entry_url_.c_str());
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

// The inbox source goes first because its callback works on this object. Destroying the window
// runs on_destroy, which clears window_; its quit() does nothing when the loop has already ended.
GtkMainWindow::~GtkMainWindow() {
  if (inbox_source_ != 0) g_source_remove(inbox_source_);
  if (window_ != nullptr) gtk_widget_destroy(window_);
  if (view_ != nullptr) g_object_unref(view_);
  if (content_ != nullptr) g_object_unref(content_);
  if (context_ != nullptr) g_object_unref(context_);
  if (relay_session_ != nullptr) g_object_unref(relay_session_);
}

void GtkMainWindow::run() {
  loop_running_ = true;
  gtk_main();
  loop_running_ = false;
}

void GtkMainWindow::quit() {
  // gtk_main_quit is only valid inside a running main loop, and on_destroy also gets here when the
  // destructor destroys the window.
  if (loop_running_) gtk_main_quit();
}

void GtkMainWindow::present() {
  if (window_ != nullptr) gtk_window_present(GTK_WINDOW(window_));
}

// g_idle_add_full may be called from any thread and the loop's thread runs the task. The task
// lives on the heap until the destroy notify deletes it, which happens after it has run or if the
// source is removed first. Default priority keeps it from waiting behind redraws, as an ordinary
// idle would.
void GtkMainWindow::post(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Returns at once: the dialog destroys itself on any response, including being closed by its title
// bar. Both texts go through "%s", so a percent sign in a message is not read as a format.
void GtkMainWindow::show_error(const std::string& text, const std::string& detail) {
  GtkWidget* dialog =
      gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                             GTK_BUTTONS_CLOSE, "%s", text.c_str());
  if (!detail.empty())
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kProductName);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

std::optional<std::string> GtkMainWindow::pick_folder() {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("Choose a folder", GTK_WINDOW(window_),
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
  std::optional<std::string> folder;
  // This runs a nested main loop, so posted tasks and window events are still handled while the
  // dialog is open.
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      folder = name;
      g_free(name);
    }
  }
  g_object_unref(dialog);
  return folder;
}

// gtk_widget_destroy emits no delete-event, so the callback has to be called here.
// close_requested_ is shared with on_delete, so it runs once whichever path comes first.
void GtkMainWindow::request_close() {
  if (window_ == nullptr) return;
  if (!close_requested_) {
    close_requested_ = true;
    callbacks_.on_close_requested();
  }
  gtk_widget_destroy(window_);
}

// Loads the entry address again instead of reloading the current one, and clears the flags that
// describe the previous load.
void GtkMainWindow::reload_page() {
  test_eval_done_ = false;
  load_committed_ = false;
  webkit_web_view_load_uri(view_, entry_url_.c_str());
}

void GtkMainWindow::set_zoom(double zoom) {
  settings_.zoom = zoom;
  webkit_web_view_set_zoom_level(view_, zoom);
}

gboolean GtkMainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkMainWindow*>(self);
  if (!window->close_requested_) {
    window->close_requested_ = true;
    window->callbacks_.on_close_requested();
  }
  // FALSE lets GTK's default handler destroy the window, which leads to on_destroy.
  return FALSE;  // never veto: the window closes once the listener has run
}

void GtkMainWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkMainWindow*>(self);
  // Clearing the pointer is what makes present(), request_close() and the destructor skip a window
  // that is gone.
  window->window_ = nullptr;
  window->quit();
}

// The keys a desktop program answers itself, before the page sees them.
gboolean GtkMainWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* window = static_cast<GtkMainWindow*>(self);
  // The mask drops Caps Lock and Num Lock, so Ctrl+R with Num Lock on still compares equal to
  // plain Ctrl.
  const GdkModifierType mods =
      static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  // Shift is let through because many layouts type plus as Shift and equal; keys that must not
  // have it check mods themselves.
  const bool ctrl = mods == GDK_CONTROL_MASK || mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  // With Shift or Caps Lock a letter arrives as its capital, which would miss the lower-case cases
  // below.
  const guint key = gdk_keyval_to_lower(event->keyval);
  if (mods == 0 && key == GDK_KEY_F11) {
    // fullscreen_ is not changed here; on_window_state sets it once the window system reports the
    // new state.
    if (window->fullscreen_)
      gtk_window_unfullscreen(window->gtk_window());
    else
      gtk_window_fullscreen(window->gtk_window());
    return TRUE;
  }
  if ((mods == 0 && key == GDK_KEY_F5) || (mods == GDK_CONTROL_MASK && key == GDK_KEY_r)) {
    window->reload_page();
    return TRUE;
  }
  if (!ctrl) return FALSE;
  switch (key) {
    case GDK_KEY_q:
      if (mods != GDK_CONTROL_MASK) return FALSE;
      window->request_close();
      return TRUE;
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      window->set_zoom(step_zoom(window->settings_.zoom, +1));
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      window->set_zoom(step_zoom(window->settings_.zoom, -1));
      return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      window->set_zoom(1.0);
      return TRUE;
    default:
      return FALSE;
  }
}

// The size and position kept for the next start are those of the normal window, not of the
// maximised or full-screen one.
gboolean GtkMainWindow::on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer self) {
  auto* window = static_cast<GtkMainWindow*>(self);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk == nullptr) return FALSE;
  auto state = gdk_window_get_state(gdk);
  // Leaving before the writes below keeps the last normal size: a window of 800 by 600 that is
  // maximised is still remembered as 800 by 600.
  if (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) return FALSE;
  int width, height, x, y;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  window->settings_.window.width = width;
  window->settings_.window.height = height;
  window->settings_.window.x = x;
  window->settings_.window.y = y;
  return FALSE;
}

gboolean GtkMainWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<GtkMainWindow*>(self);
  window->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  // Full screen leaves the remembered maximised state alone: a maximised window that goes full
  // screen and is closed there starts maximised next time.
  if (!window->fullscreen_)
    window->settings_.window.maximized =
        (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

// The page shows its own menus; where it shows none, the engine's Back / Forward / Reload
// would make the window a browser. Text fields and selections keep copy and paste.
gboolean GtkMainWindow::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                        WebKitHitTestResult* hit, gpointer) {
  bool keep = webkit_hit_test_result_context_is_editable(hit) ||
              webkit_hit_test_result_context_is_selection(hit);
  // TRUE tells WebKit the event is handled and suppresses its menu; FALSE lets it show.
  return keep ? FALSE : TRUE;
}

std::unique_ptr<Window> create_main_window(const WindowConfig& config, WindowCallbacks callbacks) {
  // gtk_init_check reports a missing display as false, where gtk_init would end the process, so
  // the caller gets an exception to handle. It must come before any widget is created.
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
  g_set_application_name(kProductName);
  choose_drawing_for_this_machine();
  return std::make_unique<GtkMainWindow>(config, std::move(callbacks));
}

// Needs no main window: it initialises GTK itself, which is harmless when already done, and the
// dialog has no parent.
void show_fatal_error(const std::string& text) {
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "%s cannot start", kProductName);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kProductName);
  gtk_dialog_run(GTK_DIALOG(dialog));
  // No main loop is running here, so the pending events are worked off below to take the dialog
  // off the screen before returning.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace tlv::host
