// /files (one folder's FileEntry list) and /file (a file's bytes, streamed). Listed in the route
// table (routes.cpp).
#include <memory>
#include <optional>

#include "fs/folder_listing.h"
#include "fs/listing_order.h"
#include "fs/path_guard.h"
#include "index/image_index.h"
#include "routes/context.h"
#include "routes/file_serving.h"
#include "routes/routes.h"

namespace tlv::server {

namespace {

void list_files(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const auto checked = ctx.paths.check_listing(require_param(req, "folder_path"));
  const PathGuard& guard = ctx.paths;
  files::ListingHooks hooks;
  if (checked.listing == PathGuard::Listing::kLeadingOnly) {
    hooks.keep = [&guard](const std::string& p, bool) {
      return guard.inside_allowed(p) || guard.leads_to_allowed(p);
    };
  } else {
    // Children of an admitted folder are admitted by their place, so only two kinds need a
    // look of their own: links (with access control: where they lead) and, in the few
    // folders that hold them, the server's own files.
    const bool own_files_here = guard.may_hold_protected(checked.folder);
    if (guard.enabled() || own_files_here) {
      hooks.keep = [&guard, own_files_here](const std::string& p, bool is_link) {
        if (is_link && guard.enabled()) return guard.admits(p);
        return !own_files_here || guard.inside_allowed(p);
      };
    }
  }
  // The scanned-folder rule is by prefix, so every child of a folder gets the same answer.
  hooks.under_scanned = ctx.image_index.is_under_scanned_path(checked.folder / "_");
  // An order named by the client (its pane's sort method) puts the pane's first screen in the
  // first piece; without one the entries come in the folder's own order.
  std::optional<files::ListingOrder> order;
  if (req.has_param("sort")) {
    const std::string method = req.get_param_value("sort");
    order = files::parse_listing_order(method, req.get_param_value("locale"));
    if (!order) throw bad_request("Unknown sort order: " + method);
  }
  auto entries = files::list_folder(checked.folder, hooks);
  const files::Encoding encoding = files::pick_encoding(req.get_header_value("Accept-Encoding"));
  res.set_header("Vary", "Accept-Encoding");
  if (encoding == files::Encoding::kIdentity) {
    if (order) files::sort_listing(entries, *order);
    res.set_content(files::listing_json(entries), "application/json");
    return;
  }
  // Compressed and chunked: 100,000 entries are 24 MB of JSON, about 3 MB compressed, and the
  // first piece leaves while the rest is still being sorted and serialised.
  res.set_header("Content-Encoding", files::encoding_token(encoding));
  auto listing = std::make_shared<files::EncodedListing>(std::move(entries), encoding, order);
  res.set_chunked_content_provider(
      "application/json", [listing](std::size_t, httplib::DataSink& sink) {
        while (!listing->done()) {
          std::string piece = listing->next();
          // Each piece leaves as it is made (the first is the first screen), not in 64 KiB.
          if (!piece.empty())
            return sink.write(piece.data(), piece.size()) && sink.write(nullptr, 0);
        }
        sink.done();
        return true;
      });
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
