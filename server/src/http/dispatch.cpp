// Request dispatch of tlv_api_server; see dispatch.h. Each request: perimeter checks, then the
// route of the table (exact path below /tolvane and method), else the UI bundle for GET, else a
// 404; every exception a handler throws is turned into its answer here and nowhere else.
#include "http/dispatch.h"

#include <map>
#include <memory>
#include <string>

#include "http/errors.h"
#include "http/perimeter.h"
#include "http/ui_bundle.h"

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

//! Runs the perimeter and the matching route for a request below /tolvane; throws on refusal.
void route(ServerContext& context, const Perimeter& perimeter, const RouteTable& table,
           std::string_view rest, const httplib::Request& req, httplib::Response& res) {
  const auto it = table.by_path.find(rest);
  if (it == table.by_path.end()) {
    perimeter.admit(req, /*api=*/false);
    if (req.method != "GET" && req.method != "HEAD") {
      throw not_found("There is no such endpoint: " + req.path);
    }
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
  if (api_area && req.method != "OPTIONS") perimeter.add_cors_headers(req, res);
  // Every answer, errors included: a browser must never guess a type from the bytes.
  if (!res.has_header("X-Content-Type-Options"))
    res.set_header("X-Content-Type-Options", "nosniff");
  // httplib would compress text answers itself when the client accepts it, and its Brotli runs
  // at the slowest quality: 6 s for the 2.4 MB listing of 10,000 files, against 70 ms sent as
  // is over loopback. Answers go out as the handler made them (the UI bundle carries its own
  // stored Brotli); httplib reads this header only after the handler, when it writes.
  const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
}

}  // namespace

void install_dispatch(httplib::Server& server, ServerContext& context, const Perimeter& perimeter,
                      std::vector<Route> routes) {
  auto table = std::make_shared<RouteTable>();
  for (auto& route : routes) table->by_path[route.path].push_back(std::move(route));

  auto handler = [&context, &perimeter, table](const httplib::Request& req,
                                               httplib::Response& res) {
    dispatch(context, perimeter, *table, req, res);
  };
  const std::string any = ".*";
  server.Get(any, handler);
  server.Post(any, handler);
  server.Delete(any, handler);
  server.Options(any, handler);
  server.Put(any, handler);
  server.Patch(any, handler);
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                                  std::exception_ptr error) { send_exception(res, error); });
  server.set_error_handler(
      [](const httplib::Request&, httplib::Response& res) { fill_empty_error(res); });
}

}  // namespace tlv::server
