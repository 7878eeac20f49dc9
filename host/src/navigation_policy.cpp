// The navigation and origin rules (see navigation_policy.h), on the URI text alone.
#include "navigation_policy.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "bundle_scheme.h"

namespace tlv::host {

namespace {

// The origin has no trailing slash, so is_bundle_uri must check the character after it. The blob
// prefix ends in a slash and can be matched as it stands.
constexpr std::string_view kBundleOrigin = "tlv://localhost";
constexpr std::string_view kPageBlobPrefix = "blob:tlv://localhost/";
constexpr std::string_view kServerBase = "/tolvane";

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char above 0x7f may have.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes once: "%2541" becomes "%41", not "A". A "%" without two hex digits after it is kept
// literally, and "+" stays a plus sign.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The parts of an absolute http(s) URI this file needs.
struct HttpUri {
  std::string host;  // lower case, IPv6 without brackets
  int port = -1;     // -1 when none is written
  std::string path;  // still encoded
};

// On false, `out` may be partly filled and must not be used.
bool parse_http(std::string_view uri, HttpUri& out) {
  std::string scheme = lower(uri.substr(0, uri.find(':')));
  if (scheme != "http" && scheme != "https") return false;
  std::string_view rest = uri.substr(scheme.size());
  if (!rest.starts_with("://")) return false;
  rest.remove_prefix(3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  rest.remove_prefix(authority.size());
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view port_text;
  // An IPv6 address contains colons itself, so the port is looked for only after the bracket:
  // "[::1]:8080" gives host "::1" and port 8080.
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    out.host = lower(authority.substr(1, close - 1));
    if (close + 1 < authority.size() && authority[close + 1] == ':')
      port_text = authority.substr(close + 2);
  } else {
    auto colon = authority.find(':');
    out.host = lower(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (!port_text.empty()) {
    // Five digits at most keep std::stoi from overflowing. A value such as 99999 still parses but
    // equals no 16-bit server port.
    if (port_text.size() > 5 || !std::all_of(port_text.begin(), port_text.end(), ::isdigit))
      return false;
    out.port = std::stoi(std::string(port_text));
  } else {
    out.port = scheme == "https" ? 443 : 80;
  }
  out.path = std::string(rest.substr(0, rest.find_first_of("?#")));
  return !out.host.empty();
}

bool is_loopback_host(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

}  // namespace

// The first matching parameter wins, and names are compared after decoding. The fragment is cut
// off first, so a "?" inside it starts no query. An absent parameter and an empty one both give
// "".
std::string query_parameter(std::string_view uri, std::string_view name) {
  uri = uri.substr(0, uri.find('#'));
  auto query_start = uri.find('?');
  if (query_start == std::string_view::npos) return {};
  std::string_view query = uri.substr(query_start + 1);
  while (!query.empty()) {
    std::string_view pair = query.substr(0, query.find('&'));
    // The last pair has no "&" after it, so the length is capped; remove_prefix past the end is
    // undefined. "a=1&b=2" loses 4 characters, then 3.
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    auto eq = pair.find('=');
    if (percent_decode(pair.substr(0, eq)) == name)
      return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
  }
  return {};
}

bool is_bundle_uri(std::string_view uri) {
  if (!uri.starts_with(kBundleOrigin)) return false;
  std::string_view rest = uri.substr(kBundleOrigin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

bool is_viewable_media(std::string_view path) {
  static constexpr std::array<std::string_view, 14> kExtensions = {
      "png", "jpg",  "jpeg", "webp", "gif", "avif", "bmp",
      "tif", "tiff", "mp4",  "webm", "mkv", "mov",  "avi"};
  auto slash = path.find_last_of('/');
  std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
  auto dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".png" is refused, "a.PNG" accepted.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext = lower(name.substr(dot + 1));
  return std::find(kExtensions.begin(), kExtensions.end(), ext) != kExtensions.end();
}

NavigationDecision decide_navigation(std::string_view uri, std::uint16_t server_port) {
  if (is_bundle_uri(uri)) return {NavigationAction::kAllow, {}};
  if (uri.starts_with(kPageBlobPrefix)) return {NavigationAction::kDownload, {}};
  HttpUri http;
  if (!parse_http(uri, http)) return {NavigationAction::kCancel, {}};
  // Host and port must both match; a loopback address on another port goes to the browser like any
  // web link.
  if (is_loopback_host(http.host) && http.port == server_port) {
    std::string path = percent_decode(http.path);
    const std::string file = std::string(kServerBase) + "/file";
    const std::string thumbnail = std::string(kServerBase) + "/image-thumbnail";
    // Tested before the viewer case, so a `disposition` makes even a picture a download. An empty
    // value counts as absent.
    if (path == file && !query_parameter(uri, "disposition").empty())
      return {NavigationAction::kDownload, {}};
    if (path == file || path == thumbnail) {
      std::string picture = query_parameter(uri, "path");
      // Only an absolute path to a picture or video: the viewer must never be asked to run
      // something (a .desktop file, a script) the page names.
      bool absolute = picture.starts_with('/') || (picture.size() > 2 && picture[1] == ':');
      // A decoded "%00" is refused because C interfaces stop at it: "/a.desktop", a NUL and ".png"
      // would pass the extension test yet open "/a.desktop". The second form of `absolute` admits
      // drive paths such as "C:/a.png".
      if (absolute && picture.find('\0') == std::string::npos && is_viewable_media(picture))
        return {NavigationAction::kOpenInViewer, picture};
    }
    // Any other address of the server (an API call) is nothing to show.
    return {NavigationAction::kCancel, {}};
  }
  return {NavigationAction::kOpenInBrowser, std::string(uri)};
}

}  // namespace tlv::host
