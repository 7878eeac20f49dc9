// /delete_files, /move_files, /copy_files, /mkdirs, /zip and /open_folder: every path through the
// access check, then plan, apply, and tell the index (ServerContext::file_events) what changed.
// Listed in the route table (routes.cpp).
#include <algorithm>
#include <memory>
#include <mutex>

#include "common/guarded_open.h"
#include "fs/path_guard.h"
#include "ops/file_apply.h"
#include "ops/file_plan.h"
#include "ops/open_folder.h"
#include "ops/zip_entries.h"
#include "ops/zip_stream.h"
#include "routes/context.h"
#include "routes/routes.h"

namespace tlv::server {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// One changing operation at a time: two requests checked against the same state of the disk
// must not both pass and then collide half-way through.
std::mutex& changes_mutex() {
  static std::mutex m;
  return m;
}

std::vector<fs::path> checked_paths(ServerContext& ctx, const json& body, const char* field) {
  std::vector<fs::path> out;
  for (const std::string& p : require_string_list(body, field)) out.push_back(ctx.paths.check(p));
  if (out.empty()) throw bad_request(std::string("The field '") + field + "' lists no files.");
  return out;
}

//! The path guard refuses the server's own files by name; a folder holding them, or a hard link
//! to one, is refused here, before anything is changed or sent.
void refuse_own_files(const std::vector<fs::path>& paths) {
  for (const fs::path& p : paths) {
    if (const auto own = find_own_file_within(p)) {
      throw forbidden(p.generic_string() + " holds or is one of Tolvane's own files (" +
                      own->generic_string() + "); it cannot be moved, copied, deleted or zipped.");
    }
  }
}

json generic(const std::vector<fs::path>& paths) {
  json out = json::array();
  for (const fs::path& p : paths) out.push_back(p.generic_string());
  return out;
}

void transfer(ops::Transfer kind, ServerContext& ctx, const httplib::Request& req,
              httplib::Response& res) {
  json body = json_body(req);
  std::vector<fs::path> sources = checked_paths(ctx, body, "file_paths");
  refuse_own_files(sources);
  fs::path dest = ctx.paths.check(require_string(body, "dest"));
  bool create_dest = optional_bool(body, "create_dest_folder", false);

  std::vector<fs::path> results;
  std::vector<fs::path> left;
  ops::Plan plan;
  {
    std::lock_guard lock(changes_mutex());
    plan = ops::plan_transfer(kind, sources, dest, create_dest);
    left = ops::apply_transfer(kind, plan);
    for (const ops::Step& step : plan.steps) {
      // A source that would not go after its copy was made counts as copied.
      bool moved = kind == ops::Transfer::kMove &&
                   std::find(left.begin(), left.end(), step.from) == left.end();
      for (FileEvents* events : ctx.file_events) {
        if (moved) {
          events->moved(step.from, step.to);
        } else {
          events->copied(step.from, step.to);
        }
      }
      results.push_back(step.to);
    }
  }
  if (!left.empty()) throw ops::sources_left_behind(plan, left);
  send_json(res, {{"paths", generic(results)}});
}

void move_files(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  transfer(ops::Transfer::kMove, ctx, req, res);
}

void copy_files(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  transfer(ops::Transfer::kCopy, ctx, req, res);
}

void delete_files(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::vector<fs::path> sources = checked_paths(ctx, json_body(req), "file_paths");
  refuse_own_files(sources);
  std::vector<fs::path> gone;
  std::lock_guard lock(changes_mutex());
  // Tell the index about each deletion as it happens: even a failure part way must not leave
  // rows behind for files that are gone.
  ops::apply_delete(ops::plan_delete(sources), [&](const fs::path& p) {
    for (FileEvents* events : ctx.file_events) events->deleted(p);
    gone.push_back(p);
  });
  send_json(res, {{"deleted", generic(gone)}});
}

void make_dirs(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  fs::path folder = ctx.paths.check(require_string(json_body(req), "dest_folder"));
  {
    std::lock_guard lock(changes_mutex());
    ops::make_folders(folder);
  }
  send_json(res, {{"path", folder.generic_string()}});
}

void zip(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::vector<fs::path> paths;
  for (const std::string& p : require_string_list(json_body(req), "paths")) {
    paths.push_back(ctx.paths.check(p));
  }
  refuse_own_files(paths);
  // Everything is found and checked here, before the status line: afterwards only a broken-off
  // stream can report a failure.
  auto stream = std::make_shared<ops::ZipStream>(ops::collect_zip_entries(paths));
  res.set_header("Content-Disposition", "attachment; filename=\"tolvane.zip\"");
  res.set_chunked_content_provider("application/zip", [stream](size_t, httplib::DataSink& sink) {
    bool ok = stream->write_next([&](const char* d, size_t n) { return sink.write(d, n); });
    if (ok && stream->finished()) sink.done();
    return ok;
  });
}

void open_folder(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  ops::open_in_file_manager(ctx.paths.check(require_string(json_body(req), "path")));
  send_json(res, json::object());
}

}  // namespace

std::vector<Route> ops_routes() {
  return {
      {"POST", "/delete_files", delete_files},
      {"POST", "/move_files", move_files},
      {"POST", "/copy_files", copy_files},
      {"POST", "/mkdirs", make_dirs},
      {"POST", "/zip", zip},
      {"POST", "/open_folder", open_folder},
  };
}

}  // namespace tlv::server
