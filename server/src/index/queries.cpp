// The two searches of the index (tag query and substring / regular expression), paged newest
// first by (modification time, id) with keyset cursors (see paging.h), and the tag lists of
// pictures. Called by the /db endpoints through ImageIndex.
#include <re2/re2.h>

#include <algorithm>
#include <functional>
#include <variant>

#include "index/index_state.h"
#include "index/paging.h"
#include "index/picture_store.h"
#include "index/schema.h"

namespace tlv::server::index {
namespace {

// A substring found in at least this many pictures is searched by walking the pictures in time
// order (a page fills fast); a rarer one through the trigram index, sorting its matches.
constexpr int kCommonMatches = 2000;
// Longer patterns are refused: no real search needs them and RE2 compiles in their length.
constexpr std::size_t kMaxPatternBytes = 1024;
// RE2's memory budget for one expression; a pattern that needs more is refused as too complex.
constexpr std::int64_t kRegexMemory = 8 << 20;
// Pictures per /db/get_image_tags request: the UI asks for the cells near view, a few hundred.
constexpr std::size_t kMaxTagLookups = 10'000;
// The trigram tokenizer needs three characters to find anything.
constexpr std::size_t kTrigram = 3;

using Param = std::variant<std::int64_t, std::string>;

struct Query {
  std::string from = "image i";
  std::vector<std::string> where;
  std::vector<Param> params;

  std::string next(Param p) {
    params.push_back(std::move(p));
    std::string ref = "?";
    ref += std::to_string(params.size());
    return ref;
  }
};

void add_folders(Query& q, const std::vector<std::string>& folders) {
  if (folders.empty()) return;
  std::string any;
  for (const auto& f : folders) {
    std::string p = normal_path(f);
    if (!any.empty()) any += " OR ";
    if (p == "/") {
      any += "1";
      continue;
    }
    any += "(i.path > " + q.next(p + "/") + " AND i.path < " + q.next(p + "0") + ")";
  }
  q.where.push_back("(" + any + ")");
}

std::string id_list(Query& q, const std::vector<long long>& ids) {
  std::string s;
  for (long long id : ids) {
    if (!s.empty()) s += ",";
    s += q.next(static_cast<std::int64_t>(id));
  }
  return s;
}

std::size_t utf8_length(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Runs one page of `q`; `keep` (may be empty) filters rows by name and generation text.
static nlohmann::json run_page(ImageIndex::State& s, Database& db, Query q,
                               const std::optional<PageKey>& after,
                               const std::function<bool(std::string_view, std::string_view)>& keep) {
  if (after) {
    std::string m = q.next(after->mtime_ns);
    std::string id = q.next(after->id);
    q.where.push_back("(i.mtime_ns, i.id) < (" + m + ", " + id + ")");
  }
  std::string sql = "SELECT i.id, i.path, i.name, i.bytes, i.mtime_ns, i.btime_ns";
  if (keep) sql += ", i.exif";
  sql += " FROM " + q.from;
  for (std::size_t k = 0; k < q.where.size(); ++k) sql += (k ? " AND " : " WHERE ") + q.where[k];
  sql += " ORDER BY i.mtime_ns DESC, i.id DESC";
  if (!keep) sql += " LIMIT " + std::to_string(kPageSize + 1);
  auto st = db.prepare(sql);
  for (std::size_t k = 0; k < q.params.size(); ++k) {
    int n = static_cast<int>(k + 1);
    std::visit([&](const auto& v) { st.bind(n, v); }, q.params[k]);
  }
  nlohmann::json files = nlohmann::json::array();
  bool has_next = false;
  PageKey last{};
  while (st.step()) {
    if (keep && !keep(st.text(2), st.text(6))) continue;
    if (static_cast<int>(files.size()) == kPageSize) {
      has_next = true;
      break;
    }
    std::string_view path = st.text(1);
    last = {st.int64(4), st.int64(0)};
    files.push_back(file_entry(path, st.text(2), st.int64(3), st.int64(4), st.int64(5),
                               s.covered(path)));
  }
  std::string next = has_next ? encode_cursor(last) : "";
  return {{"files", std::move(files)},
          {"cursor", {{"has_next", has_next}, {"next_cursor", next}, {"next", next}}}};
}

nlohmann::json ImageIndex::match_by_tags(const std::vector<long long>& and_tags,
                                         const std::vector<long long>& or_tags,
                                         const std::vector<long long>& not_tags,
                                         const std::vector<std::string>& folder_paths,
                                         const std::string& cursor) {
  auto after = decode_cursor(cursor);
  auto db = state_->reader();
  // An exact tag that no picture carries: nothing to walk the pictures for.
  auto count = db->prepare("SELECT count, type = 'custom' FROM tag WHERE id = ?1");
  std::optional<long long> driver;  // the rarest exact custom tag
  std::int64_t driver_count = 0;
  for (long long id : and_tags) {
    count.bind(1, static_cast<std::int64_t>(id));
    bool carried = count.step() && count.int64(0) > 0;
    if (carried && count.int64(1) != 0 && (!driver || count.int64(0) < driver_count)) {
      driver = id;
      driver_count = count.int64(0);
    }
    count.reset();
    if (!carried) {
      return {{"files", nlohmann::json::array()},
              {"cursor", {{"has_next", false}, {"next_cursor", ""}, {"next", ""}}}};
    }
  }
  Query q;
  if (driver) {
    // Custom links have an index by tag: start from the tag's pictures and sort them.
    q.from = "image_tag d CROSS JOIN image i ON i.id = d.image_id";
    q.where.push_back("d.custom AND d.tag_id = " + q.next(static_cast<std::int64_t>(*driver)));
  }
  for (long long id : and_tags) {
    if (driver && id == *driver) continue;
    q.where.push_back("EXISTS (SELECT 1 FROM image_tag x WHERE x.image_id = i.id AND x.tag_id = " +
                      q.next(static_cast<std::int64_t>(id)) + ")");
  }
  if (!or_tags.empty()) {
    q.where.push_back("EXISTS (SELECT 1 FROM image_tag x WHERE x.image_id = i.id AND x.tag_id IN (" +
                      id_list(q, or_tags) + "))");
  }
  if (!not_tags.empty()) {
    q.where.push_back(
        "NOT EXISTS (SELECT 1 FROM image_tag x WHERE x.image_id = i.id AND x.tag_id IN (" +
        id_list(q, not_tags) + "))");
  }
  add_folders(q, folder_paths);
  return run_page(*state_, *db, std::move(q), after, {});
}

nlohmann::json ImageIndex::search(const std::string& substr, const std::string& regexp,
                                  const std::vector<std::string>& folder_paths,
                                  const std::string& cursor) {
  auto after = decode_cursor(cursor);
  Query q;
  add_folders(q, folder_paths);
  if (!regexp.empty()) {
    if (regexp.size() > kMaxPatternBytes) {
      throw bad_request("The regular expression is longer than " +
                        std::to_string(kMaxPatternBytes) + " bytes.");
    }
    RE2::Options opts;
    opts.set_log_errors(false);
    opts.set_max_mem(kRegexMemory);
    auto re = std::make_shared<RE2>(regexp, opts);
    if (!re->ok()) throw bad_request("Invalid regular expression: " + re->error());
    auto db = state_->reader();
    return run_page(*state_, *db, std::move(q), after,
                    [re](std::string_view name, std::string_view exif) {
                      return RE2::PartialMatch(name, *re) || RE2::PartialMatch(exif, *re);
                    });
  }
  auto db = state_->reader();
  if (substr.empty()) return run_page(*state_, *db, std::move(q), after, {});
  std::string needle = ascii_lower(substr);
  if (utf8_length(substr) >= kTrigram) {
    // '%' and '_' typed by the user act as wildcards in LIKE and so only widen what the trigram
    // index proposes; the instr() check below keeps exact substrings only.
    std::string pattern = "%" + substr + "%";
    auto probe = db->prepare("SELECT count(*) FROM (" + text_match_sql("?1") + " LIMIT ?2)");
    probe.bind(1, pattern).bind(2, static_cast<std::int64_t>(kCommonMatches));
    probe.step();
    if (probe.int64(0) < kCommonMatches) {
      q.from = "(" + text_match_sql(q.next(pattern)) + ") f CROSS JOIN image i ON i.id = f.rowid";
    }
  }
  q.where.push_back("instr(lower(i.body), " + q.next(needle) + ") > 0");
  return run_page(*state_, *db, std::move(q), after, {});
}

nlohmann::json ImageIndex::image_tags(const std::vector<std::string>& paths) {
  if (paths.size() > kMaxTagLookups) {
    throw bad_request("Ask for the tags of at most " + std::to_string(kMaxTagLookups) +
                      " pictures at once.");
  }
  auto db = state_->reader();
  auto st = db->prepare(
      "SELECT t.id, t.name, t.type, t.count FROM image i JOIN image_tag it ON it.image_id = i.id "
      "JOIN tag t ON t.id = it.tag_id WHERE i.path = ?1 ORDER BY t.type = 'custom' DESC, t.id");
  nlohmann::json out = nlohmann::json::object();
  for (const auto& p : paths) {
    st.bind(1, normal_path(p));
    nlohmann::json list = nlohmann::json::array();
    while (st.step()) {
      list.push_back({{"id", st.int64(0)},
                      {"name", st.text(1)},
                      {"type", st.text(2)},
                      {"count", st.int64(3)}});
    }
    st.reset();
    if (!list.empty()) out[p] = std::move(list);
  }
  return out;
}

}  // namespace tlv::server::index
