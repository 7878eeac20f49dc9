// How the index follows the server's own file operations (see IndexFileEvents in
// index_state.h): a moved picture keeps its row and so its tags, a copy gets a row carrying the
// same tags, a deleted picture leaves at once. Folders are handled as everything below them.
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "index/index_state.h"
#include "index/picture_store.h"

namespace tlv::server::index {
namespace {

std::string parent_of(const std::string& path) {
  return std::filesystem::path(path).parent_path().generic_string();
}

std::string base_of(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

struct Row {
  std::int64_t id;
  std::string path;
};

std::vector<Row> rows_at_or_below(Database& db, const std::string& path) {
  auto st = db.prepare(
      "SELECT id, path FROM image WHERE path = ?1 OR (path >= ?1 || '/' AND path < ?1 || '0')");
  st.bind(1, path);
  std::vector<Row> out;
  while (st.step()) out.push_back({st.int64(0), std::string(st.text(1))});
  return out;
}

void delete_folders_at_or_below(Database& db, const std::string& path) {
  auto st =
      db.prepare("DELETE FROM folder WHERE path = ?1 OR (path >= ?1 || '/' AND path < ?1 || '0')");
  st.bind(1, path).run();
}

// Drops every picture and folder row at `path` or below it.
void forget_at_or_below(Database& db, PictureStore& store, const std::string& path) {
  std::vector<std::int64_t> ids;
  for (const auto& r : rows_at_or_below(db, path)) ids.push_back(r.id);
  store.remove(ids);
  delete_folders_at_or_below(db, path);
}

std::optional<std::int64_t> disk_time(const std::string& dir) {
  struct statx sx {};
  if (statx(AT_FDCWD, dir.c_str(), 0, STATX_MTIME | STATX_TYPE, &sx) != 0 ||
      !S_ISDIR(sx.stx_mode)) {
    return {};
  }
  return static_cast<std::int64_t>(sx.stx_mtime.tv_sec) * 1'000'000'000 + sx.stx_mtime.tv_nsec;
}

// The app's own changes leave the folders they touch as current as they were, so that nobody is
// asked to update the index for them: each folder row at `path` or below it takes the time the
// disk has now (`path` may be empty), and so does `parent` when given. Only rows that were current
// before (scanned to the end: a time, not NULL) move on, except with `created`: rows the change
// itself made (a copied folder) hold every picture of it that the index knew.
void keep_folders_current(Database& db, const std::string& path, const std::string& parent,
                          bool created) {
  auto rows = db.prepare(
      "SELECT id, path FROM folder WHERE (path = ?1 OR (path >= ?1 || '/' AND path < ?1 || '0')) "
      "AND (?2 OR mtime_ns IS NOT NULL)");
  auto set = db.prepare("UPDATE folder SET mtime_ns = ?2 WHERE id = ?1");
  if (path.empty()) {
    rows.bind_null(1);
  } else {
    rows.bind(1, path);
  }
  rows.bind(2, created ? 1 : 0);
  std::vector<std::pair<std::int64_t, std::string>> found;
  while (rows.step()) found.emplace_back(rows.int64(0), std::string(rows.text(1)));
  for (const auto& [id, dir] : found) {
    if (auto t = disk_time(dir)) set.bind(1, id).bind(2, *t).run();
  }
  if (parent.empty()) return;
  auto set_parent =
      db.prepare("UPDATE folder SET mtime_ns = ?2 WHERE path = ?1 AND mtime_ns IS NOT NULL");
  if (auto t = disk_time(parent)) set_parent.bind(1, parent).bind(2, *t).run();
}

}  // namespace

void IndexFileEvents::moved(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::string f = normal_path(from), t = normal_path(to);
  if (f == t) return;
  std::lock_guard lk(state_.write_mutex);
  Database& db = *state_.writer;
  Transaction tx(db);
  PictureStore store(db);
  // Stale rows at the destination (the disk had nothing there, or the move was refused).
  forget_at_or_below(db, store, t);

  bool covered = state_.covered(t);
  if (covered) {
    auto rename = db.prepare(
        "UPDATE folder SET path = ?2 || substr(path, length(?1) + 1) "
        "WHERE path = ?1 OR (path >= ?1 || '/' AND path < ?1 || '0')");
    rename.bind(1, f).bind(2, t).run();
  } else {
    delete_folders_at_or_below(db, f);
  }
  auto update = db.prepare("UPDATE image SET path = ?2, name = ?3, folder_id = ?4 WHERE id = ?1");
  for (const auto& r : rows_at_or_below(db, f)) {
    std::string np = t + r.path.substr(f.size());
    std::int64_t folder = covered ? store.folder_id(parent_of(np)) : 0;
    update.bind(1, r.id).bind(2, np).bind(3, base_of(np)).bind(4, folder).run();
  }
  keep_folders_current(db, "", parent_of(f), false);
  if (covered) keep_folders_current(db, t, parent_of(t), false);
  store.flush(state_.text_index_writable());
  tx.commit();
}

void IndexFileEvents::copied(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::string f = normal_path(from), t = normal_path(to);
  if (f == t) return;
  std::lock_guard lk(state_.write_mutex);
  Database& db = *state_.writer;
  Transaction tx(db);
  PictureStore store(db);
  bool covered = state_.covered(t);
  auto source = db.prepare(
      "SELECT width, height, exif, fingerprint, EXISTS(SELECT 1 FROM image_tag it JOIN tag g ON "
      "g.id = "
      "it.tag_id WHERE it.image_id = ?1 AND g.type = 'custom') FROM image WHERE id = ?1");
  auto links = db.prepare("SELECT tag_id FROM image_tag WHERE image_id = ?1");
  for (const auto& r : rows_at_or_below(db, f)) {
    std::string np = t + r.path.substr(f.size());
    auto st = stat_file(np);
    if (!st) continue;
    source.bind(1, r.id);
    if (!source.step()) {
      source.reset();
      continue;
    }
    PictureRow row;
    row.path = np;
    row.name = base_of(np);
    row.bytes = st->bytes;
    row.mtime_ns = st->mtime_ns;
    row.btime_ns = st->btime_ns;
    row.width = static_cast<int>(source.int64(0));
    row.height = static_cast<int>(source.int64(1));
    row.exif = std::string(source.text(2));
    row.fingerprint = source.int64(3);  // a byte-for-byte copy
    bool custom = source.int64(4) != 0;
    source.reset();
    // A copy outside the scanned folders is kept only to carry its custom tags.
    if (!covered && !custom) continue;
    row.folder_id = covered ? store.folder_id(parent_of(np)) : 0;
    std::int64_t id = store.put(row, {});
    links.bind(1, r.id);
    std::vector<std::int64_t> tag_ids;
    while (links.step()) tag_ids.push_back(links.int64(0));
    links.reset();
    for (std::int64_t tag : tag_ids) store.link(id, tag);
  }
  if (covered) keep_folders_current(db, t, parent_of(t), true);
  store.flush(state_.text_index_writable());
  tx.commit();
}

void IndexFileEvents::deleted(const std::filesystem::path& path) {
  std::string p = normal_path(path);
  std::lock_guard lk(state_.write_mutex);
  Database& db = *state_.writer;
  Transaction tx(db);
  PictureStore store(db);
  forget_at_or_below(db, store, p);
  keep_folders_current(db, "", parent_of(p), false);
  store.flush(state_.text_index_writable());
  tx.commit();
}

}  // namespace tlv::server::index
