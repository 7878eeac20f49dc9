// Exact duplicates in the index: pictures of the same size and content fingerprint, grouped,
// for GET /db/duplicates (see ImageIndex::duplicates).
#include "index/index_state.h"
#include "index/paging.h"

namespace tlv::server::index {
namespace {

// Groups per answer: more than a person works through in one sitting, and the answer stays a
// few hundred kilobytes however many copies a library holds.
constexpr std::int64_t kMaxDuplicateGroups = 1000;

}  // namespace

nlohmann::json ImageIndex::duplicates() {
  auto db = state_->reader();
  // The groups first (one pass over the pictures), then their members: biggest files first,
  // since those are what a person clears copies for.
  // The groups first (one pass over the pictures), then their members in one more pass that
  // looks each picture up among the groups (there is no index by content: it would slow every
  // write for a view opened now and then). Biggest files first: those are what a person clears
  // copies for.
  auto st = db->prepare(
      "SELECT bytes, fingerprint, path, name, mtime_ns, btime_ns FROM image "
      "WHERE fingerprint <> 0 AND (bytes, fingerprint) IN ("
      "  SELECT bytes, fingerprint FROM image WHERE fingerprint <> 0 "
      "  GROUP BY bytes, fingerprint HAVING count(*) > 1 "
      "  ORDER BY bytes DESC, fingerprint LIMIT ?1) "
      "ORDER BY bytes DESC, fingerprint, path");
  st.bind(1, kMaxDuplicateGroups + 1);
  nlohmann::json groups = nlohmann::json::array();
  std::pair<std::int64_t, std::int64_t> current{-1, 0};
  bool truncated = false;
  while (st.step()) {
    std::pair key{st.int64(0), st.int64(1)};
    if (key != current) {
      if (static_cast<std::int64_t>(groups.size()) == kMaxDuplicateGroups) {
        truncated = true;
        break;
      }
      groups.push_back({{"bytes", key.first}, {"files", nlohmann::json::array()}});
      current = key;
    }
    std::string_view path = st.text(2);
    groups.back()["files"].push_back(
        file_entry(path, st.text(3), st.int64(0), st.int64(4), st.int64(5), state_->covered(path)));
  }
  return {{"groups", std::move(groups)}, {"truncated", truncated}};
}

}  // namespace tlv::server::index
