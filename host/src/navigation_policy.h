// What the web view may show and what it hands to other programs: the rules every navigation,
// new-window request and page message is judged by. The window backend asks these before it
// lets WebKit (or WebView2) act; they hold no window-system code so they are tested as tables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tlv::host {

enum class NavigationAction {
  kAllow,          // the bundle itself: load it
  kDownload,       // a server download or one of the page's own blobs: save it, never show it
  kOpenInBrowser,  // a web link: the system browser
  kOpenInViewer,   // a picture or video the server serves: the system viewer, for `target`
  kCancel,         // anything else: stays where it is
};

struct NavigationDecision {
  NavigationAction action = NavigationAction::kCancel;
  std::string target;  // the URI for the browser, the absolute file path for the viewer
};

//! Where the view may go for `uri`, with the API server listening on `server_port`:
//! tlv://localhost/... loads; http(s) to the server's /file with a `disposition` and
//! blob:tlv://localhost/... download; the server's /file and /image-thumbnail open the picture
//! named by `path` in the viewer when it is a picture or video, else cancel; other http(s) goes
//! to the browser; file://, data:, javascript: and everything else are cancelled.
NavigationDecision decide_navigation(std::string_view uri, std::uint16_t server_port);

//! Whether a document at `uri` is the app's own page, the only one the bridge answers.
bool is_bundle_uri(std::string_view uri);

//! Whether `path` names a picture or video by its extension (the viewer opens nothing else).
bool is_viewable_media(std::string_view path);

//! The value of query parameter `name` in `uri`, percent-decoded; "" when absent.
std::string query_parameter(std::string_view uri, std::string_view name);

}  // namespace tlv::host
