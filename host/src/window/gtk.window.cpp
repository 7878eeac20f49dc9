// The GTK 3 + WebKitGTK 4.1 backend of the window layer (see window.h): the main window, its
// web view with the asset scheme, the "tlv" script message handler and the close request.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <stdexcept>
#include <string>

#include "../app_state.h"
#include "../bundle_scheme.h"
#include "window.h"

namespace tlv::host {

namespace {

// The page's script message handler: window.webkit.messageHandlers.tlv.postMessage(text).
constexpr char kMessageHandler[] = "tlv";

std::string user_dir(const char* base) {
  char* dir = g_build_filename(base, "tolvane", "webview", nullptr);
  std::string out(dir);
  g_free(dir);
  return out;
}

class GtkMainWindow final : public Window {
 public:
  GtkMainWindow(const WindowConfig& config, WindowCallbacks callbacks);
  ~GtkMainWindow() override;

  void run() override;
  void quit() override;
  std::optional<std::string> pick_folder() override;

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self);
  static gboolean on_next_message(gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_test_eval_done(GObject* view, GAsyncResult* result, gpointer);

  WindowCallbacks callbacks_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::deque<std::string> inbox_;  // page messages not handled yet, oldest first
  guint inbox_source_ = 0;         // the idle source that works through inbox_, 0 when none
  bool close_requested_ = false;
  bool loop_running_ = false;
  bool test_eval_done_ = false;
};

GtkMainWindow::GtkMainWindow(const WindowConfig& config, WindowCallbacks callbacks)
    : callbacks_(std::move(callbacks)) {
  // Persistent storage per user, so the page's local storage survives between runs.
  std::string data_dir = user_dir(g_get_user_data_dir());
  std::string cache_dir = user_dir(g_get_user_cache_dir());
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  webkit_web_context_register_uri_scheme(context_, kAssetScheme, on_scheme_request, this, nullptr);
  // The page is a secure context, as the clipboard API it copies paths with requires. Its
  // origin is tlv://localhost either way, the origin the API server allows.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context_), kAssetScheme);

  content_ = webkit_user_content_manager_new();
  const std::string message_signal = std::string("script-message-received::") + kMessageHandler;
  g_signal_connect(content_, message_signal.c_str(), G_CALLBACK(on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler(content_, kMessageHandler))
    throw std::runtime_error("cannot register the page's message handler");

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                       "user-content-manager", content_, nullptr));
  if (view_ == nullptr) throw std::runtime_error("cannot create the web view");
  g_object_ref_sink(view_);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, config.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  if (!config.icon.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, config.icon.data(), config.icon.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr))
      gtk_window_set_icon(GTK_WINDOW(window_), gdk_pixbuf_loader_get_pixbuf(loader));
    g_object_unref(loader);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  webkit_web_view_load_uri(view_, config.entry_url.c_str());
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

GtkMainWindow::~GtkMainWindow() {
  if (inbox_source_ != 0) g_source_remove(inbox_source_);
  if (window_ != nullptr) gtk_widget_destroy(window_);
  if (view_ != nullptr) g_object_unref(view_);
  if (content_ != nullptr) g_object_unref(content_);
  if (context_ != nullptr) g_object_unref(context_);
}

void GtkMainWindow::run() {
  loop_running_ = true;
  gtk_main();
  loop_running_ = false;
}

void GtkMainWindow::quit() {
  if (loop_running_) gtk_main_quit();
}

std::optional<std::string> GtkMainWindow::pick_folder() {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("Choose a folder", GTK_WINDOW(window_),
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
  std::optional<std::string> folder;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      folder = name;
      g_free(name);
    }
  }
  g_object_unref(dialog);
  return folder;
}

void GtkMainWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* window = static_cast<GtkMainWindow*>(self);
  tlv::ServedAsset asset =
      window->callbacks_.serve_asset(webkit_uri_scheme_request_get_uri(request));
  // The stream owns the decompressed bytes until WebKit has read them.
  auto* body = new std::string(std::move(asset.bytes));
  gsize size = body->size();
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, asset.mime.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The signal only queues the message: its handler may open a modal dialog, which should not
// run inside WebKit's signal emission.
void GtkMainWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                      gpointer self) {
  auto* window = static_cast<GtkMainWindow*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) {
    std::fputs("ignoring a page message that is not a string\n", stderr);
    return;
  }
  char* text = jsc_value_to_string(value);
  window->inbox_.emplace_back(text);
  g_free(text);
  if (window->inbox_source_ == 0) window->inbox_source_ = g_idle_add(on_next_message, window);
}

gboolean GtkMainWindow::on_next_message(gpointer self) {
  auto* window = static_cast<GtkMainWindow*>(self);
  if (window->inbox_.empty()) {
    window->inbox_source_ = 0;
    return G_SOURCE_REMOVE;
  }
  std::string message = std::move(window->inbox_.front());
  window->inbox_.pop_front();
  std::string reply = window->callbacks_.on_message(message);
  if (!reply.empty()) {
    std::string script = "window.__tlvHostReply(" + reply + ")";
    webkit_web_view_evaluate_javascript(window->view_, script.c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  return G_SOURCE_CONTINUE;
}

gboolean GtkMainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkMainWindow*>(self);
  if (!window->close_requested_) {
    window->close_requested_ = true;
    window->callbacks_.on_close_requested();
  }
  return FALSE;  // never veto: the window closes once the listener has run
}

void GtkMainWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkMainWindow*>(self);
  window->window_ = nullptr;
  window->quit();
}

void GtkMainWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<GtkMainWindow*>(self);
  const char* script = std::getenv(kTestEvalJsEnv);
  if (event != WEBKIT_LOAD_FINISHED || script == nullptr || window->test_eval_done_) return;
  window->test_eval_done_ = true;
  webkit_web_view_call_async_javascript_function(view, script, -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_test_eval_done, nullptr);
}

void GtkMainWindow::on_test_eval_done(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    std::printf("TLV_TEST_EVAL_JS error: %s\n", error->message);
    g_error_free(error);
  } else {
    char* json = jsc_value_to_json(value, 0);
    std::printf("TLV_TEST_EVAL_JS %s\n", json != nullptr ? json : "undefined");
    g_free(json);
    g_object_unref(value);
  }
  std::fflush(stdout);
}

}  // namespace

std::unique_ptr<Window> create_main_window(const WindowConfig& config, WindowCallbacks callbacks) {
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
  g_set_application_name(kProductName);
  return std::make_unique<GtkMainWindow>(config, std::move(callbacks));
}

}  // namespace tlv::host
