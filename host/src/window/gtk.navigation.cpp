// The view never leaves the bundle: every navigation and new-window request is judged by
// decide_navigation (navigation_policy.h); web links go to the system browser, the server's
// pictures to the system viewer, downloads to gtk.downloads.cpp, the rest is cancelled. A
// response that would replace the page with anything but the bundle is saved instead.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "gtk.window.impl.h"

namespace tlv::host {

void GtkMainWindow::install_navigation_policy() {
  // The engine's pop-up blocker would drop a window.open that follows an await (the page's
  // "open in new window" asks the server first); every new-window request meets the rule
  // below instead, and none gets a window.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view_),
                                                                TRUE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
}

void GtkMainWindow::open_externally(const NavigationDecision& decision) {
  const bool viewer = decision.action == NavigationAction::kOpenInViewer;
  if (std::getenv(kTestExternalOpenEnv) != nullptr) {
    std::printf("TLV_TEST_OPEN %s %s\n", viewer ? "viewer" : "browser", decision.target.c_str());
    std::fflush(stdout);
    return;
  }
  std::string uri = decision.target;
  if (viewer) {
    char* file_uri = g_filename_to_uri(decision.target.c_str(), nullptr, nullptr);
    if (file_uri == nullptr) return;
    uri = file_uri;
    g_free(file_uri);
  }
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(gtk_window(), uri.c_str(), GDK_CURRENT_TIME, &error)) {
    std::cerr << "cannot open " << uri << ": " << error->message << std::endl;
    g_error_free(error);
  }
}

gboolean GtkMainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
  auto* window = static_cast<GtkMainWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    const char* uri = webkit_uri_response_get_uri(response);
    bool main_frame =
        webkit_response_policy_decision_is_main_frame_main_resource(response_decision);
    if (main_frame && (uri == nullptr || !is_bundle_uri(uri))) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    return FALSE;  // the engine's own choice for the page's subresources
  }
  // A navigation or a new-window action: both carry the request.
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  NavigationDecision verdict = window->callbacks_.decide_navigation(uri ? uri : "");
  switch (verdict.action) {
    case NavigationAction::kAllow:
    case NavigationAction::kDownload:  // the response decision above saves it
      webkit_policy_decision_use(decision);
      return TRUE;
    case NavigationAction::kOpenInBrowser:
    case NavigationAction::kOpenInViewer:
      window->open_externally(verdict);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case NavigationAction::kCancel:
      std::cerr << "navigation cancelled: " << (uri ? uri : "") << std::endl;
      webkit_policy_decision_ignore(decision);
      return TRUE;
  }
  return FALSE;
}

// The host shows one window: a page's window.open or target=_blank follows the same rule and
// never gets a view of its own.
GtkWidget* GtkMainWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  auto* window = static_cast<GtkMainWindow*>(self);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  NavigationDecision verdict = window->callbacks_.decide_navigation(uri ? uri : "");
  if (verdict.action == NavigationAction::kOpenInBrowser ||
      verdict.action == NavigationAction::kOpenInViewer) {
    window->open_externally(verdict);
  } else if (verdict.action == NavigationAction::kDownload) {
    webkit_web_view_download_uri(window->view_, uri);
  } else {
    std::cerr << "new window refused: " << (uri ? uri : "") << std::endl;
  }
  return nullptr;
}

}  // namespace tlv::host
