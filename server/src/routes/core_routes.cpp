// The core endpoints the UI calls at boot and from its panels: /global_setting,
// /check_path_exists, /image_geninfo, the two web-UI-page endpoints and /shutdown.
// Listed in the route table (routes.cpp).
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "config/options.h"
#include "config/web_ui_config.h"
#include "fs/path_guard.h"
#include "index/image_index.h"
#include "index/scan_roots.h"
#include "meta/geninfo.h"
#include "routes/context.h"
#include "routes/routes.h"

namespace tlv::server {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOnlyInWebUi =
    "This works only when Tolvane runs inside the Stable Diffusion web UI page; the "
    "standalone server cannot send pictures to it.";

std::string home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  const passwd* user = getpwuid(getuid());
  return user && user->pw_dir ? user->pw_dir : "";
}

// The added folders as the UI lists them: those added from the UI, then the folders of
// --extra_paths / TLV_EXTRA_PATHS, which are scanned too and so appear as type "scanned".
nlohmann::json listed_extra_paths(ServerContext& ctx) {
  nlohmann::json list = ctx.image_index.extra_paths();
  for (const auto& folder : ctx.options.extra_paths) {
    const std::string path = index::normal_path(folder);
    auto listed = std::find_if(list.begin(), list.end(), [&](const nlohmann::json& e) {
      return e.value("path", "") == path && e.value("type", "") == "scanned";
    });
    // Marked, since the page cannot remove what the command line names.
    if (listed == list.end()) {
      list.push_back({{"path", path}, {"type", "scanned"}, {"command_line", true}});
    } else {
      (*listed)["command_line"] = true;
    }
  }
  return list;
}

void global_setting(ServerContext& ctx, const httplib::Request&, httplib::Response& res) {
  const ServerOptions& o = ctx.options;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  send_json(res, {
                     {"global_setting", read_web_ui_config(o.sd_webui_dir)},
                     {"sd_cwd", web_ui_cwd(o).generic_string()},
                     {"home", home_folder()},
                     {"cwd", cwd.generic_string()},
                     {"extra_paths", listed_extra_paths(ctx)},
                     {"enable_access_control", o.access_control},
                     {"launch_mode", "server"},
                     {"all_custom_tags", ctx.image_index.all_custom_tags()},
                     {"is_win", false},
                 });
}

void check_path_exists(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const auto paths = require_string_list(json_body(req), "paths");
  nlohmann::json out = nlohmann::json::object();
  for (const auto& p : paths) {
    // A path the server may not use reads as absent: the quick-move list then leaves it out.
    bool exists = false;
    try {
      std::error_code ec;
      exists = fs::exists(ctx.paths.check(p), ec);
    } catch (const ApiError&) {
    }
    out[p] = exists;
  }
  send_json(res, out);
}

void image_geninfo(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const fs::path path = ctx.paths.check(require_param(req, "path"));
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (!fs::exists(status)) throw not_found("The file does not exist: " + path.string());
  if (!fs::is_regular_file(status)) throw bad_request("This is not a file: " + path.string());
  res.set_content(meta::read_geninfo(path), "text/plain; charset=utf-8");
}

void only_in_web_ui(ServerContext&, const httplib::Request&, httplib::Response&) {
  throw bad_request(kOnlyInWebUi);
}

void shutdown(ServerContext& ctx, const httplib::Request&, httplib::Response& res) {
  if (!ctx.options.enable_shutdown || !ctx.request_shutdown) {
    throw not_found("Shutdown is not enabled on this server (start it with --enable_shutdown).");
  }
  send_json(res, {{"detail", "The server is shutting down."}});
  ctx.request_shutdown();
}

}  // namespace

std::vector<Route> core_routes() {
  return {
      {"GET", "/global_setting", global_setting},
      {"POST", "/check_path_exists", check_path_exists},
      {"GET", "/image_geninfo", image_geninfo},
      {"POST", "/send_img_path", only_in_web_ui},
      {"GET", "/gen_info_completed", only_in_web_ui},
      {"POST", "/shutdown", shutdown},
  };
}

}  // namespace tlv::server
