// The safety perimeter of a server on 127.0.0.1: any web page the user visits can send requests
// to it, so the dispatcher (http/dispatch.cpp) runs every request through these checks before a
// handler sees it: Host header, Origin, secret key, body type, and the CORS answer headers.
#pragma once

#include <httplib.h>

#include <string>
#include <string_view>
#include <vector>

namespace tlv::server {

struct ServerOptions;

class Perimeter {
 public:
  explicit Perimeter(const ServerOptions& options);

  //! The port actually bound (known only after bind when the options ask for port 0).
  void set_port(int port);

  //! Refuses a request (throws ApiError) that must go no further. `api` is false for the entry
  //! document and its assets, which need no key. In order: Host header (403; two of them 400),
  //! a POST or DELETE from a foreign Origin, "null" included (403), a non-loopback listener
  //! without a key (400 secret_key_required), the TLV_S cookie (401), a body that is not JSON
  //! (415). It needs the head only, so it runs before the body is read.
  void admit(const httplib::Request& req, bool api) const;

  //! Adds Vary: Origin and, with --allow_cors and an allowed Origin, the CORS answer headers.
  void add_cors_headers(const httplib::Request& req, httplib::Response& res) const;

  //! The answer to a CORS preflight (OPTIONS): 204 for an allowed origin, else 403.
  void answer_preflight(const httplib::Request& req, httplib::Response& res) const;

  bool origin_allowed(std::string_view origin) const;

 private:
  bool loopback_;
  bool allow_cors_;
  std::string key_digest_;   // empty: no key configured
  std::string listen_host_;  // the --host address as a Host header names it
  std::vector<std::string> allowed_hosts_;
  std::vector<std::string> allowed_origins_;
};

}  // namespace tlv::server
