// The /db endpoints: each handler reads its body, calls ImageIndex and answers JSON. Listed in
// one table by db_routes(); routes.cpp mounts them under /tolvane.
#include <filesystem>

#include "fs/path_guard.h"
#include "index/image_index.h"
#include "routes/context.h"
#include "routes/routes.h"

namespace tlv::server::index {
namespace {

using nlohmann::json;

// Accepts a JSON integer only: 7 passes, while "7", 7.0, null and a missing field are all answered
// with a 400 naming the field. Whether a tag with that id exists is not checked here.
long long require_id(const json& body, const char* field) {
  auto it = body.find(field);
  if (it == body.end() || !it->is_number_integer()) {
    throw bad_request(std::string("The field \"") + field + "\" must be a tag id (an integer).");
  }
  return it->get<long long>();
}

// A list of tag ids; a missing field counts as the empty list.
std::vector<long long> id_list(const json& body, const char* field) {
  // An explicit null counts as missing too. One wrong element refuses the whole list, so [3, "4"]
  // throws at the second element and the caller never receives a partial list holding just 3.
  std::vector<long long> out;
  auto it = body.find(field);
  if (it == body.end() || it->is_null()) return out;
  if (!it->is_array())
    throw bad_request(std::string("The field \"") + field + "\" must be a list of tag ids.");
  for (const auto& v : *it) {
    if (!v.is_number_integer()) {
      throw bad_request(std::string("The field \"") + field + "\" must be a list of tag ids.");
    }
    out.push_back(v.get<long long>());
  }
  return out;
}

std::vector<std::string> optional_strings(const json& body, const char* field) {
  // The order of the two tests matters: body is const, and operator[] on a const json must not be
  // used with a key that is absent. A field that is present with another type is still refused, by
  // require_string_list.
  if (!body.contains(field) || body[field].is_null()) return {};
  return require_string_list(body, field);
}

std::string optional_string(const json& body, const char* field) {
  // Missing, null and "" all reach the caller as an empty string, so no handler can tell them
  // apart.
  if (!body.contains(field) || body[field].is_null()) return {};
  return require_string(body, field);
}

// Within this namespace this definition hides the function of the same name declared in
// routes/api.h, so the unqualified calls below end here. The fallback stands in for a missing
// field or null, never for a wrong type: "true" in quotes or 1 is a 400.
bool optional_bool(const json& body, const char* field, bool fallback) {
  auto it = body.find(field);
  if (it == body.end() || it->is_null()) return fallback;
  if (!it->is_boolean())
    throw bad_request(std::string("The field \"") + field + "\" must be true or false.");
  return it->get<bool>();
}

// Paths that a request asks the index to change something for pass the access check first.
std::vector<std::filesystem::path> checked_paths(ServerContext& ctx,
                                                 const std::vector<std::string>& v) {
  std::vector<std::filesystem::path> out;
  out.reserve(v.size());
  // A path that check refuses by throwing ends the loop, so the caller gets either the complete
  // list, in request order, or none.
  for (const auto& p : v) out.push_back(ctx.paths.check(p));
  return out;
}

// A body is optional for the two maintenance calls ({} or nothing at all).
void ignore_body(const httplib::Request& req) {
  // The parsed object is dropped; the call is there for its errors. A body that is sent must still
  // be a JSON object with the JSON content type, otherwise the request fails before the index is
  // touched.
  if (!req.body.empty()) json_body(req);
}

void basic_info(ServerContext& ctx, const httplib::Request&, httplib::Response& res) {
  send_json(res, ctx.image_index.basic_info());
}

void expired_dirs(ServerContext& ctx, const httplib::Request&, httplib::Response& res) {
  send_json(res, ctx.image_index.expired_dirs());
}

void update_progress(ServerContext& ctx, const httplib::Request&, httplib::Response& res) {
  // All four members come from a single progress() call, so the answer does not mix values from
  // separate calls.
  UpdateProgress p = ctx.image_index.progress();
  send_json(res,
            {{"running", p.running}, {"phase", p.phase}, {"done", p.done}, {"total", p.total}});
}

void update_image_data(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  ignore_body(req);
  ctx.image_index.update();
  send_json(res, {{"ok", true}});
}

void rebuild_index(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  ignore_body(req);
  ctx.image_index.rebuild();
  send_json(res, {{"ok", true}});
}

void match_images_by_tags(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  json body = json_body(req);
  // C++ leaves the evaluation order of these arguments open, so when several fields are malformed,
  // which one the 400 names is not fixed. All of them are read before match_by_tags starts.
  send_json(res, ctx.image_index.match_by_tags(
                     id_list(body, "and_tags"), id_list(body, "or_tags"), id_list(body, "not_tags"),
                     optional_strings(body, "folder_paths"), optional_string(body, "cursor"),
                     optional_bool(body, "count_only", false)));
}

void search_by_substr(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  json body = json_body(req);
  // Read ahead of the other fields because the default for case_sensitive depends on it. A body
  // with only surstr "cat" gives false, one with regexp "^Cat" gives true, and an explicit
  // case_sensitive overrides either.
  std::string regexp = optional_string(body, "regexp");
  SearchOptions options;
  // Without the field, a substring ignores letter case and an expression does not, as before
  // the field existed.
  options.case_sensitive = optional_bool(body, "case_sensitive", !regexp.empty());
  options.scope = parse_scope(optional_string(body, "search_in"));
  send_json(res, ctx.image_index.search(optional_string(body, "surstr"), regexp,
                                        optional_strings(body, "folder_paths"),
                                        optional_string(body, "cursor"), options,
                                        optional_bool(body, "count_only", false)));
}

void duplicates(ServerContext& ctx, const httplib::Request&, httplib::Response& res) {
  send_json(res, ctx.image_index.duplicates());
}

// Missing and null become 0, so search_tags cannot tell an omitted limit or offset from one sent
// as 0. A fraction such as 2.5 is refused rather than rounded.
std::int64_t optional_integer(const json& body, const char* field) {
  auto it = body.find(field);
  if (it == body.end() || it->is_null()) return 0;
  if (!it->is_number_integer()) {
    throw bad_request(std::string("The field \"") + field + "\" must be an integer.");
  }
  return it->get<std::int64_t>();
}

void search_tags(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  json body = json_body(req);
  send_json(res, ctx.image_index.search_tags(
                     optional_string(body, "query"), optional_string(body, "type"),
                     optional_integer(body, "limit"), optional_integer(body, "offset")));
}

void add_custom_tag(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  json body = json_body(req);
  send_json(res, ctx.image_index.add_custom_tag(require_string(body, "tag_name")));
}

void remove_custom_tag(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  json body = json_body(req);
  ctx.image_index.remove_custom_tag(require_id(body, "tag_id"));
  send_json(res, {{"ok", true}});
}

void toggle_custom_tag_to_img(ServerContext& ctx, const httplib::Request& req,
                              httplib::Response& res) {
  json body = json_body(req);
  long long tag = require_id(body, "tag_id");
  auto path = ctx.paths.check(require_string(body, "img_path"));
  // The client does not say which way to toggle, so the result of the call is handed back as
  // is_remove.
  send_json(res, {{"is_remove", ctx.image_index.toggle_custom_tag(tag, path)}});
}

void batch_update_image_tag(ServerContext& ctx, const httplib::Request& req,
                            httplib::Response& res) {
  json body = json_body(req);
  long long tag = require_id(body, "tag_id");
  auto paths = require_string_list(body, "img_paths");
  std::string action = require_string(body, "action");
  // Must come before the action is reduced to a bool below: without it a misspelling such as "Add"
  // would compare unequal to "add" and be treated as a removal.
  if (action != "add" && action != "remove") {
    throw bad_request("The action must be \"add\" or \"remove\".");
  }
  // checked_paths runs while the arguments are built, so one refused path rejects the batch before
  // any tag is changed.
  ctx.image_index.set_custom_tag(tag, checked_paths(ctx, paths), action == "add");
  send_json(res, {{"ok", true}});
}

void get_image_tags(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  json body = json_body(req);
  send_json(res, ctx.image_index.image_tags(require_string_list(body, "paths")));
}

void add_extra_path(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  json body = json_body(req);
  // Taken first, so a missing type is reported before the path is looked at. The index is given
  // the path as check returned it, not the raw string from the body.
  std::string type = require_string(body, "type");
  ctx.image_index.add_extra_path(ctx.paths.check(require_string(body, "path")), type);
  send_json(res, {{"ok", true}});
}

void remove_extra_path(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  // Mounted under DELETE, yet its arguments travel in a JSON body, so the client must send one
  // with the JSON content type.
  json body = json_body(req);
  ctx.image_index.remove_extra_path(require_string(body, "path"), require_string(body, "type"));
  send_json(res, {{"ok", true}});
}

}  // namespace

// The handlers have internal linkage, so a new one is reachable only once it has a row here.
// /db/extra_paths appears twice, told apart by method: POST adds and DELETE removes.
std::vector<Route> db_routes() {
  return {
      {"GET", "/db/basic_info", basic_info},
      {"GET", "/db/expired_dirs", expired_dirs},
      {"GET", "/db/duplicates", duplicates},
      {"GET", "/db/update_progress", update_progress},
      {"POST", "/db/update_image_data", update_image_data},
      {"POST", "/db/rebuild_index", rebuild_index},
      {"POST", "/db/match_images_by_tags", match_images_by_tags},
      {"POST", "/db/search_by_substr", search_by_substr},
      {"POST", "/db/search_tags", search_tags},
      {"POST", "/db/add_custom_tag", add_custom_tag},
      {"POST", "/db/remove_custom_tag", remove_custom_tag},
      {"POST", "/db/toggle_custom_tag_to_img", toggle_custom_tag_to_img},
      {"POST", "/db/batch_update_image_tag", batch_update_image_tag},
      {"POST", "/db/get_image_tags", get_image_tags},
      {"POST", "/db/extra_paths", add_extra_path},
      {"DELETE", "/db/extra_paths", remove_extra_path},
  };
}

}  // namespace tlv::server::index
