// /file_jobs (start, or with dry_run only count and find clashes), /file_jobs/status,
// /file_jobs/cancel, /file_jobs/undo and /rename_file. Every path goes through the access check;
// the work is done by ops::FileJobs (ops/file_jobs.h), which also holds the one undo.
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>

#include "fs/path_guard.h"
#include "ops/file_jobs.h"
#include "ops/file_plan.h"
#include "ops/trash.h"
#include "routes/context.h"
#include "routes/routes.h"

namespace tlv::server {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

json generic(const std::vector<fs::path>& paths) {
  json out = json::array();
  for (const fs::path& p : paths) out.push_back(p.generic_string());
  return out;
}

// Turns a missing job runner into an internal error for the request, so the handlers can use the
// reference without testing for null.
ops::FileJobs& jobs_of(ServerContext& ctx) {
  if (ctx.file_jobs == nullptr) throw internal_error("File operations are not available.");
  return *ctx.file_jobs;
}

// Runs the whole list through the access check first, then rejects an empty list, so a plan is
// never made for zero sources.
std::vector<fs::path> checked_paths(ServerContext& ctx, const json& body, const char* field) {
  std::vector<fs::path> out = ctx.paths.check_all(require_string_list(body, field));
  if (out.empty()) throw bad_request(std::string("The field '") + field + "' lists no files.");
  return out;
}

// A body without on_clash means kFail, and a value that is not a string is refused here; which
// words are valid is left to parse_on_clash.
ops::OnClash on_clash_of(const json& body) {
  auto it = body.find("on_clash");
  if (it == body.end()) return ops::OnClash::kFail;
  if (!it->is_string()) throw bad_request("The field 'on_clash' must be a text.");
  return ops::parse_on_clash(it->get<std::string>());
}

// What plan_request made of the body. The field clashes is filled just for a dry run under kFail;
// in every other case it is empty.
struct Request {
  ops::JobKind kind;
  std::string label;
  ops::Plan plan;
  std::vector<fs::path> clashes;  // dry run: sources whose name is taken at the destination
};

// Turns the body into a plan without touching the disk itself. Sources are checked, and the
// server's own files refused, before any planning. A trash request returns early, so dest,
// create_dest_folder and on_clash are not read for it; move and copy need dest, which passes the
// access check as well.
Request plan_request(ServerContext& ctx, const json& body, bool dry_run) {
  const std::string operation = require_string(body, "operation");
  std::vector<fs::path> sources = checked_paths(ctx, body, "file_paths");
  refuse_own_files(sources);
  if (operation == "trash") return {ops::JobKind::kTrash, "trash", ops::plan_delete(sources), {}};
  ops::Transfer transfer;
  if (operation == "move") {
    transfer = ops::Transfer::kMove;
  } else if (operation == "copy") {
    transfer = ops::Transfer::kCopy;
  } else {
    throw bad_request("operation must be move, copy or trash, not '" + operation + "'.");
  }
  fs::path dest = ctx.paths.check(require_string(body, "dest"));
  bool create_dest = optional_bool(body, "create_dest_folder", false);
  ops::OnClash on_clash = on_clash_of(body);
  ops::JobKind kind = transfer == ops::Transfer::kMove ? ops::JobKind::kMove : ops::JobKind::kCopy;
  if (dry_run && on_clash == ops::OnClash::kFail) {
    // Counted as if clashes were skipped, so the UI can ask what to do with each.
    ops::Plan plan = ops::plan_transfer(transfer, sources, dest, create_dest, ops::OnClash::kSkip);
    std::vector<fs::path> clashes = std::move(plan.skipped);
    // The skipped names are clashes here, not a choice the user made, so they must show up under
    // "clashes" alone. A moved-from vector has no promised content, hence the clear: the answer's
    // "skipped" is then surely empty.
    plan.skipped.clear();
    return {kind, operation, std::move(plan), std::move(clashes)};
  }
  return {kind, operation, ops::plan_transfer(transfer, sources, dest, create_dest, on_clash), {}};
}

// What a trash request would have to delete for good: entries on a file system without a trash.
std::vector<fs::path> without_trash(const ops::Plan& plan) {
  // Remembers the answer for each device, so 500 files on one disk cost a single trash_for call.
  std::map<dev_t, bool> has_trash;
  std::vector<fs::path> out;
  for (const ops::Step& step : plan.steps) {
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link counts for the file system it lies on
    // and not for its target's. An entry that cannot be examined is left out of the list.
    if (::lstat(step.from.c_str(), &st) != 0) continue;
    auto it = has_trash.find(st.st_dev);
    if (it == has_trash.end()) {
      it = has_trash.emplace(st.st_dev, ops::trash_for(step.from).has_value()).first;
    }
    if (!it->second) out.push_back(step.from);
  }
  return out;
}

// Sums up the job before it starts. The id is a parameter because callers must build this while
// they still own the spec: they pass 0 and overwrite it once start has returned the real id. Steps
// of 10 and 20 bytes give files_total 2 and bytes_total 30.
json started(std::uint64_t id, const ops::JobSpec& spec) {
  std::uint64_t bytes = 0;
  for (const ops::JobStep& s : spec.steps) bytes += s.bytes;
  return {{"id", id}, {"files_total", spec.steps.size()}, {"bytes_total", bytes}};
}

// Takes the change right, plans, then either answers with the counts (dry run) or starts the job
// and answers 202 with its id. The client follows the job through /file_jobs/status.
void start_job(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  json body = json_body(req);
  const bool dry_run = optional_bool(body, "dry_run", false);
  ops::FileJobs& jobs = jobs_of(ctx);
  // Taken before planning, so the plan is made while no other holder of the right is changing
  // files. A dry run needs it too and gives it back on return, since it never reaches hand_over.
  ops::ChangeRight right(jobs, jobs.try_acquire());
  if (!right.held()) {
    throw conflict("Another file operation is running; wait for it to finish or cancel it.");
  }
  Request request = plan_request(ctx, body, dry_run);
  if (dry_run) {
    json captions = json::array();
    std::uint64_t bytes = 0;
    for (const ops::Step& s : request.plan.steps) {
      // Captions are listed in addition to being counted: a picture with one caption gives "files"
      // 2 and one entry in "captions".
      if (s.caption) captions.push_back(s.from.generic_string());
      bytes += ops::entry_bytes(s.from);
    }
    json out = {{"files", request.plan.steps.size()},
                {"bytes", bytes},
                {"captions", captions},
                {"clashes", generic(request.clashes)},
                {"replaced", generic(request.plan.replaced)},
                {"skipped", generic(request.plan.skipped)}};
    if (request.kind == ops::JobKind::kTrash)
      out["permanent"] = generic(without_trash(request.plan));
    send_json(res, out);
    return;
  }
  ops::JobSpec spec = ops::job_from_plan(request.kind, request.label, request.plan);
  if (request.kind == ops::JobKind::kTrash) {
    spec.permanent_where_no_trash = optional_bool(body, "permanent_where_no_trash", false);
    // Without the explicit consent a single entry that has no trash refuses the whole request,
    // before any step has run.
    if (!spec.permanent_where_no_trash) {
      std::vector<fs::path> refused = without_trash(request.plan);
      if (!refused.empty()) {
        throw conflict("There is no trash for " + ops::name_paths(refused) +
                       "; they can only be deleted for good.");
      }
    }
  }
  // Must come before start, which takes the spec by move; afterwards its steps could no longer be
  // counted.
  json out = started(0, spec);
  out["id"] = jobs.start(std::move(spec));
  // The job outlives this function, so the right must pass to it. If start throws, this line is
  // not reached and the right stays with this scope.
  right.hand_over();
  send_json(res, out, 202);
}

json status_json(const ops::JobStatus& s) {
  json out = {{"id", s.id},
              {"operation", s.label},
              {"state", ops::state_name(s.state)},
              {"files_total", s.files_total},
              {"files_done", s.files_done},
              {"bytes_total", s.bytes_total},
              {"bytes_done", s.bytes_done},
              {"current", s.current}};
  // A running job reports its counters only; the lists of paths follow once it has left that
  // state.
  if (s.state == ops::JobState::kRunning) return out;
  json done = json::array();
  for (const ops::JobStep& step : s.done) {
    done.push_back({{"from", step.from.generic_string()}, {"to", step.to.generic_string()}});
  }
  out["done"] = std::move(done);
  out["skipped"] = generic(s.skipped);
  out["permanently_deleted"] = generic(s.permanently_deleted);
  if (!s.error.empty()) out["error"] = s.error;
  return out;
}

// stoull stops at the first character that is no digit, so the used length is compared too:
// "12abc" yields 12 with 2 of 5 characters used and is refused. Empty and overflowing text make
// stoull throw, which ends in the same bad request.
std::uint64_t job_id(const std::string& text) {
  try {
    size_t used = 0;
    std::uint64_t id = std::stoull(text, &used);
    if (used == text.size()) return id;
  } catch (const std::exception&) {
  }
  throw bad_request("'" + text + "' is no job id.");
}

void job_status(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  auto status = jobs_of(ctx).status(job_id(require_param(req, "id")));
  if (!status) throw not_found("There is no such file operation (it may have finished long ago).");
  send_json(res, status_json(*status));
}

void cancel_job(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  json body = json_body(req);
  auto it = body.find("id");
  // The JSON parser marks whole numbers from 0 up as unsigned, so -1, 1.5 and "3" are all refused
  // here.
  if (it == body.end() || !it->is_number_unsigned())
    throw bad_request("The field 'id' must be a job id.");
  bool cancelled = jobs_of(ctx).cancel(it->get<std::uint64_t>());
  send_json(res, {{"cancelled", cancelled}});
}

void undo_last(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  json_body(req);
  ops::FileJobs& jobs = jobs_of(ctx);
  ops::ChangeRight right(jobs, jobs.try_acquire());
  if (!right.held())
    throw conflict("Another file operation is running; undo when it has finished.");
  // Taken only after the right is held: a request refused with a conflict never gets this far and
  // leaves the undo where it was.
  auto undo = jobs.take_undo();
  if (!undo) throw not_found("There is nothing to undo.");
  json out = started(0, *undo);
  out["id"] = jobs.start(std::move(*undo));
  right.hand_over();
  send_json(res, out, 202);
}

// Unlike the job endpoints this one runs the rename to its end within the request and answers with
// the new paths, so there is no id to poll and no hand_over.
void rename_file(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  json body = json_body(req);
  fs::path path = ctx.paths.check(require_string(body, "path"));
  refuse_own_files({path});
  std::string name = require_string(body, "name");
  ops::OnClash on_clash = on_clash_of(body);
  ops::FileJobs& jobs = jobs_of(ctx);
  ops::ChangeRight right(jobs);
  ops::Plan plan = ops::plan_rename(path, name, on_clash);
  // The targets come from the name in the body, not from the path checked above, so each needs its
  // own access check. All are checked before the first step runs.
  for (const ops::Step& step : plan.steps) ctx.paths.check(step.to.string());
  std::vector<ops::JobStep> done =
      jobs.run_whole(ops::job_from_plan(ops::JobKind::kMove, "rename", plan));
  json out = {{"skipped", !plan.skipped.empty()}};
  for (const ops::JobStep& step : done) {
    // A caption renamed along with its picture is reported under its own key. If nothing was done,
    // neither key appears and "skipped" tells why.
    out[step.caption ? "caption" : "path"] = step.to.generic_string();
  }
  send_json(res, out);
}

}  // namespace

std::vector<Route> job_routes() {
  return {
      {"POST", "/file_jobs", start_job},         {"GET", "/file_jobs/status", job_status},
      {"POST", "/file_jobs/cancel", cancel_job}, {"POST", "/file_jobs/undo", undo_last},
      {"POST", "/rename_file", rename_file},
  };
}

}  // namespace tlv::server
