// The GTK 3 + WebKitGTK 4.1 main window shared by the gtk.*.cpp files: each file wires one
// concern (bridge, navigation, downloads, drops, crashes) onto this one object.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../crash_recovery.h"
#include "window.h"

namespace tlv::host {

class GtkMainWindow final : public Window {
 public:
  GtkMainWindow(const WindowConfig& config, WindowCallbacks callbacks);
  ~GtkMainWindow() override;

  void run() override;
  void quit() override;
  std::optional<std::string> pick_folder() override;
  void present() override;
  void post(std::function<void()> task) override;
  void show_error(const std::string& text, const std::string& detail) override;
  void page_ready_for_events() override;
  [[nodiscard]] HostSettings settings() const override { return settings_; }

  //! Tells the page something happened: window.__tlvHostEvent(event) in its main world, once
  //! the page is ready for it.
  void send_event(const nlohmann::json& event);
  //! The close path of the close button, shared by Ctrl+Q and the crash dialog.
  void request_close();
  //! Reloads the entry document; the test script runs again once it has loaded.
  void reload_page();
  //! What the browser or viewer would open; printed instead under the test seam.
  void open_externally(const NavigationDecision& decision);

  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  WebKitWebView* view() const { return view_; }
  const WindowCallbacks& callbacks() const { return callbacks_; }

 private:
  // gtk.bridge.cpp
  void install_bridge();
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  // gtk.relay.cpp
  //! Sends a relayed API call to the server and answers `request` with its answer; false
  //! when `request` is not one.
  bool relay_api_call(WebKitURISchemeRequest* request);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self);
  static gboolean on_next_message(gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_test_eval_done(GObject* view, GAsyncResult* result, gpointer);
  // gtk.navigation.cpp
  void install_navigation_policy();
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  // gtk.downloads.cpp
  void install_downloads();
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self);
  static void on_download_finished(WebKitDownload* download, gpointer self);
  static void on_download_failed(WebKitDownload* download, GError* error, gpointer self);
  // gtk.drops.cpp
  void install_drops();
  static void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint,
                                    GtkSelectionData* data, guint, guint, gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint,
                               gpointer self);
  void track_drag(GdkDragContext* context);
  void deliver_drop(GdkDragContext* context);
  // gtk.crash.cpp
  void install_crash_recovery();
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  // gtk.window.cpp
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult* hit, gpointer);
  void set_zoom(double zoom);

  WindowCallbacks callbacks_;
  HostSettings settings_;
  std::string entry_url_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  SoupSession* relay_session_ = nullptr;  // created by the first relayed call
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::deque<std::string> inbox_;  // page messages not handled yet, oldest first
  guint inbox_source_ = 0;         // the idle source that works through inbox_, 0 when none
  bool close_requested_ = false;
  bool loop_running_ = false;
  bool test_eval_done_ = false;
  bool refused_logged_ = false;  // a message from a foreign page was refused and said so
  bool fullscreen_ = false;
  bool notice_after_load_ = false;           // the page is told of the crash once it has reloaded
  bool load_committed_ = false;              // a load committed that has not finished yet
  bool page_ready_ = false;                  // the loaded page listens for events
  std::vector<nlohmann::json> held_events_;  // events for the page before it was ready
  CrashRecovery crashes_;
  // Drops from other programs: the file URIs offered by each drag, and the drop point (CSS
  // pixels) of a drop whose data has not arrived yet.
  std::map<GdkDragContext*, std::vector<std::string>> drag_uris_;
  std::map<GdkDragContext*, std::pair<double, double>> pending_drops_;
  std::map<WebKitDownload*, std::string> reserved_downloads_;  // created empty, ours to remove
};

}  // namespace tlv::host
