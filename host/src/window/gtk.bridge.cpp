// The page's channel to the host under WebKitGTK: the asset scheme the bundle is served from,
// and the message handler. The handler lives in a script world of its own, which only a
// script injected into the top frame of tlv://localhost can reach; the page talks to that
// script through DOM events. A subframe or any other page therefore has no channel at all, and
// a message whose view is not on the bundle is refused as well.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "../bundle_scheme.h"
#include "gtk.window.impl.h"

namespace tlv::host {

namespace {

constexpr char kMessageHandler[] = "tlv";
constexpr char kBridgeWorld[] = "tlv-bridge";

// Runs in the bridge world before any script of the page. The page dispatches
// "tlv-host-call" with the message text as detail; a cancelled "tlv-host-probe" tells it that
// the host is there. Both worlds share the DOM, not their scripts.
constexpr char kBridgeScript[] = R"js((() => {
  const handler = window.webkit.messageHandlers.tlv;
  window.addEventListener('tlv-host-call', (event) => {
    if (typeof event.detail !== 'string') return;
    event.preventDefault();
    handler.postMessage(event.detail);
  });
  window.addEventListener('tlv-host-probe', (event) => event.preventDefault());
})();)js";

}  // namespace

void GtkMainWindow::install_bridge() {
  webkit_web_context_register_uri_scheme(context_, kAssetScheme, on_scheme_request, this, nullptr);
  // The page is a secure context, as the clipboard API it copies paths with requires. Its
  // origin is tlv://localhost either way, the origin the API server allows.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context_), kAssetScheme);

  const std::string message_signal = std::string("script-message-received::") + kMessageHandler;
  g_signal_connect(content_, message_signal.c_str(), G_CALLBACK(on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_in_world(
          content_, kMessageHandler, kBridgeWorld))
    throw std::runtime_error("cannot register the page's message handler");
  const char* allowed[] = {"tlv://localhost/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new_for_world(
      kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allowed, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
}

void GtkMainWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* window = static_cast<GtkMainWindow*>(self);
  if (window->relay_api_call(request)) return;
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
  const char* uri = webkit_web_view_get_uri(window->view_);
  if (uri == nullptr || !is_bundle_uri(uri)) {
    if (!window->refused_logged_) {
      window->refused_logged_ = true;
      std::cerr << "refusing host messages from " << (uri ? uri : "an unknown page") << std::endl;
    }
    return;
  }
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

void GtkMainWindow::send_event(const nlohmann::json& event) {
  if (!page_ready_) {
    held_events_.push_back(event);
    return;
  }
  // ASCII only, as the replies: the text is pasted into a script.
  std::string script = "window.__tlvHostEvent && window.__tlvHostEvent(" +
                       event.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// A new document's scripts may not have run when it has loaded (nor when the host pushes an
// event): the page says when it listens.
void GtkMainWindow::page_ready_for_events() {
  page_ready_ = true;
  std::vector<nlohmann::json> held = std::move(held_events_);
  held_events_.clear();
  for (const auto& event : held) send_event(event);
}

void GtkMainWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<GtkMainWindow*>(self);
  // The load a crash or a reload interrupted finishes too, possibly after the new one started:
  // only the finish of a load that committed since counts.
  if (event == WEBKIT_LOAD_COMMITTED) {
    window->load_committed_ = true;
    window->page_ready_ = false;
  }
  if (event != WEBKIT_LOAD_FINISHED || !window->load_committed_) return;
  window->load_committed_ = false;
  if (window->notice_after_load_) {
    window->notice_after_load_ = false;
    window->send_event({{"type", "recovered"}});
  }
  const char* script = std::getenv(kTestEvalJsEnv);
  if (script == nullptr || window->test_eval_done_) return;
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

}  // namespace tlv::host
