// Request dispatch of tlv_api_server; see dispatch.h. Each request: perimeter checks, then the
// route of the table (exact path below /tolvane and method), else the UI bundle for GET, else a
// 404; every exception a handler throws is turned into its answer here and nowhere else.
#include "http/dispatch.h"

#include <map>
#include <memory>
#include <string>

#include "config/options.h"
#include "http/errors.h"
#include "http/perimeter.h"
#include "http/ui_bundle.h"
#include "routes/context.h"

namespace tlv::server {

namespace {

struct RouteTable {
  std::map<std::string, std::vector<Route>, std::less<>> by_path;  // path below /tolvane
};

//! The part of `path` below /tolvane ("" for /tolvane itself), or false when outside it.
bool below_base(const std::string& path, std::string_view& rest) {
  const std::string_view base = kBasePath;
  if (!path.starts_with(base)) return false;
  rest = std::string_view(path).substr(base.size());
  return rest.empty() || rest.front() == '/';
}

//! Who may show the UI in a frame: only the server's own pages, so no other site can overlay it
//! and lure clicks; with a web UI installation also local pages on any port, as the web UI
//! shows the UI as one of its tabs from its own address (whose port this server is not told).
void add_framing_rules(const ServerOptions& options, httplib::Response& res) {
  const bool web_ui = !options.sd_webui_dir.empty();
  res.set_header("Content-Security-Policy",
                 web_ui ? "frame-ancestors 'self' http://127.0.0.1:* http://localhost:* "
                          "https://127.0.0.1:* https://localhost:*"
                        : "frame-ancestors 'self'");
  // For browsers without frame-ancestors; those that have it ignore this header.
  res.set_header("X-Frame-Options", "SAMEORIGIN");
}

//! Runs the perimeter and the matching route for a request below /tolvane; throws on refusal.
void route(ServerContext& context, const Perimeter& perimeter, const RouteTable& table,
           std::string_view rest, const httplib::Request& req, httplib::Response& res) {
  const auto it = table.by_path.find(rest);
  if (it == table.by_path.end()) {
    perimeter.admit(req, /*api=*/false);
    if (req.method != "GET" && req.method != "HEAD") {
      throw not_found("There is no such endpoint: " + req.path);
    }
    add_framing_rules(context.options, res);
    serve_ui_asset(req, res, rest);
    return;
  }
  perimeter.admit(req, /*api=*/true);
  // A string, not a view: the conditional yields a temporary std::string.
  const std::string method = req.method == "HEAD" ? "GET" : req.method;
  for (const Route& r : it->second) {
    if (method == r.method) {
      r.handler(context, req, res);
      return;
    }
  }
  throw ApiError(ErrorKind::kMethodNotAllowed,
                 std::string("This endpoint does not accept ") + req.method + ".");
}

//! What every answer below /tolvane carries, refusals included.
void finish_answer(const Perimeter& perimeter, bool api_area, const httplib::Request& req,
                   httplib::Response& res) {
  if (api_area && req.method != "OPTIONS") perimeter.add_cors_headers(req, res);
  // Every answer, errors included: a browser must never guess a type from the bytes.
  if (!res.has_header("X-Content-Type-Options"))
    res.set_header("X-Content-Type-Options", "nosniff");
}

//! The perimeter on the head alone, before a byte of the body is read: the same checks the
//! request meets again in dispatch(), so a refusal here is the answer it would get there.
bool admit_head(const Perimeter& perimeter, const RouteTable& table, const httplib::Request& req,
                httplib::Response& res) {
  std::string_view rest;
  const bool api_area = below_base(req.path, rest);
  try {
    const bool api = api_area && req.method != "OPTIONS" && table.by_path.contains(rest);
    perimeter.admit(req, api);
    return true;
  } catch (...) {
    send_exception(res, std::current_exception());
  }
  finish_answer(perimeter, api_area, req, res);
  return false;
}

void dispatch(ServerContext& context, const Perimeter& perimeter, const RouteTable& table,
              const httplib::Request& req, httplib::Response& res) {
  std::string_view rest;
  const bool api_area = below_base(req.path, rest);
  try {
    if (!api_area) {
      perimeter.admit(req, /*api=*/false);
      if (req.path == "/" && (req.method == "GET" || req.method == "HEAD")) {
        res.set_redirect(std::string(kBasePath) + "/");
        return;
      }
      throw not_found("There is no such endpoint: " + req.path);
    }
    if (req.method == "OPTIONS") {
      perimeter.admit(req, /*api=*/false);
      perimeter.answer_preflight(req, res);
      return;
    }
    route(context, perimeter, table, rest, req, res);
  } catch (...) {
    send_exception(res, std::current_exception());
  }
  finish_answer(perimeter, api_area, req, res);
}

}  // namespace

ListenerHandlers dispatch_handlers(ServerContext& context, const Perimeter& perimeter,
                                   std::vector<Route> routes) {
  auto table = std::make_shared<RouteTable>();
  for (auto& route : routes) table->by_path[route.path].push_back(std::move(route));
  ListenerHandlers handlers;
  handlers.admit = [&perimeter, table](const httplib::Request& req, httplib::Response& res) {
    return admit_head(perimeter, *table, req, res);
  };
  handlers.handle = [&context, &perimeter, table](const httplib::Request& req,
                                                  httplib::Response& res) {
    dispatch(context, perimeter, *table, req, res);
  };
  return handlers;
}

}  // namespace tlv::server
