// /files (one folder's FileEntry list) and /file (a file's bytes, streamed). Listed in the route
// table (http/routes.cpp).
#include "app/context.h"
#include "fs/file_serving.h"
#include "fs/folder_listing.h"
#include "http/path_guard.h"
#include "http/routes.h"
#if TLV_HAVE_INDEX
#include "index/image_index.h"
#endif

namespace tlv::server {

namespace {

void list_files(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const auto checked = ctx.paths.check_listing(require_param(req, "folder_path"));
  files::ListingHooks hooks;
  if (checked.listing == PathGuard::Listing::kLeadingOnly) {
    hooks.keep = [&ctx](const std::string& p, bool) {
      return ctx.paths.inside_allowed(p) || ctx.paths.leads_to_allowed(p);
    };
  } else if (ctx.paths.enabled()) {
    // A link is listed only when what it leads to is allowed too (a full check, links only).
    hooks.keep = [&ctx](const std::string& p, bool is_link) {
      return is_link ? ctx.paths.admits(p) : ctx.paths.inside_allowed(p);
    };
  } else {
    hooks.keep = [&ctx](const std::string& p, bool) { return ctx.paths.inside_allowed(p); };
  }
#if TLV_HAVE_INDEX
  hooks.under_scanned = [&ctx](const std::string& p) {
    return ctx.image_index.is_under_scanned_path(p);
  };
#endif
  res.set_content(files::listing_json(files::list_folder(checked.folder, hooks)),
                  "application/json");
}

void send_file(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const auto path = ctx.paths.check(require_param(req, "path"));
  files::serve_file(req, res, path, req.get_param_value("disposition"), req.has_param("t"));
}

}  // namespace

std::vector<Route> file_routes() {
  return {
      {"GET", "/files", list_files},
      {"GET", "/file", send_file},
  };
}

}  // namespace tlv::server
