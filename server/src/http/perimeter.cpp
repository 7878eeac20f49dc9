// The request checks of the perimeter; see perimeter.h. Each check is the standard safe form
// for a local HTTP server and has a regression test in server/tests/perimeter_test.cpp.
#include "http/perimeter.h"

#include <algorithm>

#include "config/options.h"
#include "http/server_key.h"
#include "routes/api.h"

namespace tlv::server {

namespace {

// The origins of the desktop page: WebKitGTK's custom scheme, and the forms WebView2 gives it.
constexpr const char* kDesktopOrigins[] = {"tlv://localhost", "http://tlv.localhost",
                                           "https://tlv.localhost"};

bool is_state_changing(const std::string& method) {
  return method == "POST" || method == "DELETE" || method == "PUT" || method == "PATCH";
}

//! Whether a body comes with the request, told from its head (the check runs before the body
//! is read): any Transfer-Encoding, or a Content-Length other than 0.
bool has_body(const httplib::Request& req) {
  if (!req.body.empty() || req.has_header("Transfer-Encoding")) return true;
  const std::string length = req.get_header_value("Content-Length");
  return !length.empty() && length.find_first_not_of('0') != std::string::npos;
}

//! `host` as it appears in a Host header or an origin: an IPv6 address in brackets.
std::string host_for_url(const std::string& host) {
  if (host.find(':') != std::string::npos && !host.starts_with('[')) return "[" + host + "]";
  return host;
}

}  // namespace

Perimeter::Perimeter(const ServerOptions& options)
    : loopback_(is_loopback_host(options.host)),
      allow_cors_(options.allow_cors),
      key_digest_(options.secret_key.empty() ? "" : hash_server_key(options.secret_key)),
      listen_host_(host_for_url(options.host)) {
  set_port(options.port);
}

void Perimeter::set_port(int port) {
  const std::string p = std::to_string(port);
  allowed_hosts_ = {"127.0.0.1:" + p, "localhost:" + p, "[::1]:" + p};
  // A server on another loopback address (127.0.0.2) is reached by that address.
  if (loopback_ && std::find(allowed_hosts_.begin(), allowed_hosts_.end(),
                             listen_host_ + ":" + p) == allowed_hosts_.end()) {
    allowed_hosts_.push_back(listen_host_ + ":" + p);
  }
  allowed_origins_.assign(std::begin(kDesktopOrigins), std::end(kDesktopOrigins));
  for (const std::string& host : allowed_hosts_) allowed_origins_.push_back("http://" + host);
}

bool Perimeter::origin_allowed(std::string_view origin) const {
  return std::find(allowed_origins_.begin(), allowed_origins_.end(), origin) !=
         allowed_origins_.end();
}

void Perimeter::admit(const httplib::Request& req, bool api) const {
  if (req.get_header_value_count("Host") > 1) {
    throw bad_request("The request carries more than one Host header.");
  }
  if (loopback_) {
    const std::string host = req.get_header_value("Host");
    if (std::find(allowed_hosts_.begin(), allowed_hosts_.end(), host) == allowed_hosts_.end()) {
      throw forbidden("The Host header '" + host + "' is not this server's address.");
    }
  }
  if (is_state_changing(req.method)) {
    if (req.get_header_value_count("Origin") > 1) {
      throw forbidden("The request carries more than one Origin header.");
    }
    if (req.has_header("Origin") && !origin_allowed(req.get_header_value("Origin"))) {
      throw forbidden("Requests from the origin '" + req.get_header_value("Origin") +
                      "' are not allowed.");
    }
  }
  if (!api) return;
  if (!loopback_ && key_digest_.empty()) {
    throw ApiError(ErrorKind::kBadRequest, nlohmann::json{{"type", "secret_key_required"}});
  }
  if (!key_digest_.empty()) {
    std::string cookie;
    const auto count = req.get_header_value_count("Cookie");
    for (std::size_t i = 0; i < count && cookie.empty(); ++i) {
      cookie = find_cookie(req.get_header_value("Cookie", i), "TLV_S");
    }
    if (!constant_time_equal(cookie, key_digest_)) {
      throw ApiError(ErrorKind::kUnauthorized, std::string("The server key is missing or wrong."));
    }
  }
  if (is_state_changing(req.method) && has_body(req) &&
      !is_json_content_type(req.get_header_value("Content-Type"))) {
    throw unsupported_type("The request body must be JSON (Content-Type: application/json).");
  }
}

void Perimeter::add_cors_headers(const httplib::Request& req, httplib::Response& res) const {
  res.set_header("Vary", "Origin");
  if (!allow_cors_ || !req.has_header("Origin")) return;
  const std::string origin = req.get_header_value("Origin");
  if (!origin_allowed(origin)) return;
  res.set_header("Access-Control-Allow-Origin", origin);
  res.set_header("Access-Control-Allow-Credentials", "true");
  res.set_header("Access-Control-Expose-Headers",
                 "Content-Disposition, Content-Length, Content-Range, ETag");
}

void Perimeter::answer_preflight(const httplib::Request& req, httplib::Response& res) const {
  const std::string origin = req.get_header_value("Origin");
  if (!allow_cors_ || !origin_allowed(origin)) {
    throw forbidden("Cross-origin requests from '" + origin + "' are not allowed.");
  }
  add_cors_headers(req, res);
  res.set_header("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
  res.set_header("Access-Control-Allow-Headers", "Content-Type, Range");
  res.set_header("Access-Control-Max-Age", "600");
  res.status = 204;
}

}  // namespace tlv::server
