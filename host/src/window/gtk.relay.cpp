// The relayed API calls of the asset scheme under WebKitGTK (see api_relay.h): the host sends
// the request to tlv_api_server with its own libsoup session, and WebKit reads the answer's
// body stream as the page reads it. Status, type and body pass unchanged; a server that cannot
// be reached fails the request as a direct one would.
#include "gtk.window.impl.h"

namespace tlv::host {

namespace {

// Pages of several panes may list at once: as many connections as WebKit allows one host.
constexpr guint kRelayConnections = 6;

struct RelayCall {
  WebKitURISchemeRequest* request;
  SoupMessage* message;
};

void on_relay_answer(GObject* session, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<RelayCall*>(data);
  GError* error = nullptr;
  GInputStream* body = soup_session_send_finish(SOUP_SESSION(session), result, &error);
  if (body == nullptr) {
    webkit_uri_scheme_request_finish_error(call->request, error);
    g_error_free(error);
  } else {
    SoupMessageHeaders* headers = soup_message_get_response_headers(call->message);
    // The body arrives decoded, so its length on the wire says nothing; a relayed answer is
    // the server's answer of that moment, never one to keep.
    SoupMessageHeaders* passed = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (const char* type = soup_message_headers_get_one(headers, "Content-Type"))
      soup_message_headers_append(passed, "Content-Type", type);
    soup_message_headers_append(passed, "Cache-Control", "no-store");
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, -1);
    webkit_uri_scheme_response_set_status(response, soup_message_get_status(call->message),
                                          soup_message_get_reason_phrase(call->message));
    const char* type = soup_message_headers_get_content_type(headers, nullptr);
    webkit_uri_scheme_response_set_content_type(
        response, type != nullptr ? type : "application/octet-stream");
    webkit_uri_scheme_response_set_http_headers(response, passed);  // takes `passed`
    webkit_uri_scheme_request_finish_with_response(call->request, response);
    g_object_unref(response);
    g_object_unref(body);
  }
  g_object_unref(call->message);
  g_object_unref(call->request);
  delete call;
}

}  // namespace

bool GtkMainWindow::relay_api_call(WebKitURISchemeRequest* request) {
  if (!callbacks_.relay_url) return false;
  auto url = callbacks_.relay_url(webkit_uri_scheme_request_get_uri(request));
  if (!url) return false;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method != nullptr && g_strcmp0(method, "GET") != 0) return false;
  if (relay_session_ == nullptr) {
    // No inactivity limit: a slow folder may take long for its first byte, as it may for a
    // direct call.
    relay_session_ = soup_session_new_with_options("max-conns-per-host", kRelayConnections,
                                                   "timeout", 0u, nullptr);
    if (!soup_session_has_feature(relay_session_, SOUP_TYPE_CONTENT_DECODER))
      soup_session_add_feature_by_type(relay_session_, SOUP_TYPE_CONTENT_DECODER);
  }
  SoupMessage* message = soup_message_new("GET", url->c_str());
  if (message == nullptr) return false;
  auto* call = new RelayCall{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), message};
  soup_session_send_async(relay_session_, message, G_PRIORITY_DEFAULT, nullptr, on_relay_answer,
                          call);
  return true;
}

}  // namespace tlv::host
