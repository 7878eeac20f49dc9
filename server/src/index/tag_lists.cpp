// The tag lists of the search view: the most used tags of each type for /db/basic_info, and a
// search over every tag for the rest (/db/search_tags). A library of a million pictures has
// tens of thousands of tags; neither list sends them all.
#include "index/index_state.h"
#include "index/picture_store.h"

namespace tlv::server::index {
namespace {

// Tags of each type that basic_info lists (custom tags are listed whole): enough for the
// groups the tag view shows open; the picker finds the others through search_tags.
constexpr std::int64_t kTagsPerType = 200;
// Tags per search_tags answer when the request names no limit, and the most it may ask for.
constexpr std::int64_t kDefaultTagPage = 100;
constexpr std::int64_t kMaxTagPage = 1000;
// Longer tag searches are refused: no tag name is longer than a custom tag's 256 bytes.
constexpr std::size_t kMaxTagQueryBytes = 256;

nlohmann::json tag_json(Statement& st) {
  nlohmann::json t = {
      {"id", st.int64(0)}, {"name", st.text(1)}, {"type", st.text(2)}, {"count", st.int64(3)}};
  if (!st.is_null(4)) t["display_name"] = st.text(4);
  return t;
}

// `text` as a LIKE pattern matching it anywhere, with the wildcards it holds escaped by '\'.
std::string contains_pattern(std::string_view text) {
  std::string p = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') p += '\\';
    p += c;
  }
  return p + "%";
}

}  // namespace

nlohmann::json top_tags(Database& db) {
  nlohmann::json tags = nlohmann::json::array();
  nlohmann::json totals = nlohmann::json::object();
  auto types = db.prepare("SELECT type, count(*) FROM tag GROUP BY type");
  auto of_type = db.prepare(
      "SELECT id, name, type, count, display_name FROM tag WHERE type = ?1 "
      "ORDER BY count DESC, id LIMIT ?2");
  while (types.step()) {
    std::string type(types.text(0));
    totals[type] = types.int64(1);
    of_type.bind(1, type).bind(2, type == kCustomType ? types.int64(1) : kTagsPerType);
    while (of_type.step()) tags.push_back(tag_json(of_type));
    of_type.reset();
  }
  // One list, most used first, as before it was limited.
  std::stable_sort(tags.begin(), tags.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
    auto ca = a["count"].get<std::int64_t>(), cb = b["count"].get<std::int64_t>();
    return ca != cb ? ca > cb : a["id"].get<std::int64_t>() < b["id"].get<std::int64_t>();
  });
  return {{"tags", std::move(tags)}, {"tag_totals", std::move(totals)}};
}

nlohmann::json ImageIndex::search_tags(const std::string& query, const std::string& type,
                                       std::int64_t limit, std::int64_t offset) {
  if (query.size() > kMaxTagQueryBytes) {
    throw bad_request("A tag search is at most " + std::to_string(kMaxTagQueryBytes) +
                      " bytes long.");
  }
  if (limit == 0) limit = kDefaultTagPage;
  if (limit < 0 || limit > kMaxTagPage) {
    throw bad_request("The limit must be between 1 and " + std::to_string(kMaxTagPage) + ".");
  }
  if (offset < 0) throw bad_request("The offset cannot be negative.");
  auto db = state_->reader();
  // ?1 the pattern, ?2 the type or NULL for every type.
  const std::string where =
      " FROM tag WHERE (name LIKE ?1 ESCAPE '\\' OR display_name LIKE ?1 ESCAPE '\\') "
      "AND (?2 IS NULL OR type = ?2)";
  auto bind = [&](Statement& st) {
    st.bind(1, contains_pattern(query));
    if (type.empty()) {
      st.bind_null(2);
    } else {
      st.bind(2, type);
    }
  };
  auto total = db->prepare("SELECT count(*)" + where);
  bind(total);
  total.step();
  auto page = db->prepare("SELECT id, name, type, count, display_name" + where +
                          " ORDER BY count DESC, id LIMIT ?3 OFFSET ?4");
  bind(page);
  page.bind(3, limit).bind(4, offset);
  nlohmann::json tags = nlohmann::json::array();
  while (page.step()) tags.push_back(tag_json(page));
  return {{"tags", std::move(tags)}, {"total", total.int64(0)}};
}

}  // namespace tlv::server::index
