// /delete_files, /move_files, /copy_files, /mkdirs, /zip and /open_folder: every path through the
// access check, then plan, apply, and tell the index (ServerContext::file_events) what changed.
// Listed in the route table (routes.cpp).
#include <memory>

#include "common/guarded_open.h"
#include "fs/path_guard.h"
#include "ops/file_jobs.h"
#include "ops/file_plan.h"
#include "ops/make_folders.h"
#include "ops/open_folder.h"
#include "ops/zip_entries.h"
#include "ops/zip_stream.h"
#include "routes/context.h"
#include "routes/routes.h"

namespace tlv::server {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

std::vector<fs::path> checked_paths(ServerContext& ctx, const json& body, const char* field) {
  std::vector<fs::path> out = ctx.paths.check_all(require_string_list(body, field));
  if (out.empty()) throw bad_request(std::string("The field '") + field + "' lists no files.");
  return out;
}

json generic(const std::vector<fs::path>& paths) {
  json out = json::array();
  for (const fs::path& p : paths) out.push_back(p.generic_string());
  return out;
}

ops::FileJobs& jobs_of(ServerContext& ctx) {
  if (ctx.file_jobs == nullptr) throw internal_error("File operations are not available.");
  return *ctx.file_jobs;
}

void transfer(ops::Transfer kind, ServerContext& ctx, const httplib::Request& req,
              httplib::Response& res) {
  json body = json_body(req);
  std::vector<fs::path> sources = checked_paths(ctx, body, "file_paths");
  refuse_own_files(sources);
  fs::path dest = ctx.paths.check(require_string(body, "dest"));
  bool create_dest = optional_bool(body, "create_dest_folder", false);

  ops::FileJobs& jobs = jobs_of(ctx);
  ops::ChangeRight right(jobs);
  ops::Plan plan = ops::plan_transfer(kind, sources, dest, create_dest);
  const bool move = kind == ops::Transfer::kMove;
  // All or nothing, as callers of this endpoint expect: a failure part way is reversed.
  std::vector<ops::JobStep> done = jobs.run_whole(ops::job_from_plan(
      move ? ops::JobKind::kMove : ops::JobKind::kCopy, move ? "move" : "copy", plan));
  std::vector<fs::path> results;
  for (const ops::JobStep& step : done) results.push_back(step.to);
  send_json(res, {{"paths", generic(results)}});
}

void move_files(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  transfer(ops::Transfer::kMove, ctx, req, res);
}

void copy_files(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  transfer(ops::Transfer::kCopy, ctx, req, res);
}

// Deletes for good (the UI's delete goes to the trash through /file_jobs). What cannot be
// deleted does not stop the rest; the answer then names it.
void delete_files(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::vector<fs::path> sources = checked_paths(ctx, json_body(req), "file_paths");
  refuse_own_files(sources);
  ops::FileJobs& jobs = jobs_of(ctx);
  ops::ChangeRight right(jobs);
  ops::JobSpec spec =
      ops::job_from_plan(ops::JobKind::kDelete, "delete", ops::plan_delete(sources));
  ops::JobStatus status = jobs.run(std::move(spec));
  if (status.state == ops::JobState::kFailed) throw ApiError(status.error_kind, status.error);
  std::vector<fs::path> gone;
  for (const ops::JobStep& step : status.done) gone.push_back(step.from);
  send_json(res, {{"deleted", generic(gone)}});
}

void make_dirs(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  fs::path folder = ctx.paths.check(require_string(json_body(req), "dest_folder"));
  {
    ops::ChangeRight right(jobs_of(ctx));
    ops::make_folders(folder);
  }
  send_json(res, {{"path", folder.generic_string()}});
}

void zip(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::vector<fs::path> paths = ctx.paths.check_all(require_string_list(json_body(req), "paths"));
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
