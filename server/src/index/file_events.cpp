// How the index follows the server's own file operations (see IndexFileEvents in
// index_state.h): a moved picture keeps its row and so its tags, a copy gets a row carrying the
// same tags, a deleted picture leaves at once. Folders are handled as everything below them.
#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "index/index_state.h"
#include "index/picture_reader.h"
#include "index/picture_store.h"
#include "index/tags.h"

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

std::optional<std::int64_t> disk_time(const std::string& dir) {
  struct statx sx {};
  if (statx(AT_FDCWD, dir.c_str(), 0, STATX_MTIME | STATX_TYPE, &sx) != 0 ||
      !S_ISDIR(sx.stx_mode)) {
    return {};
  }
  return static_cast<std::int64_t>(sx.stx_mtime.tv_sec) * 1'000'000'000 + sx.stx_mtime.tv_nsec;
}

constexpr const char* kAtOrBelow = "path = ?1 OR (path >= ?1 || '/' AND path < ?1 || '0')";

// The statements of one chunk of changes, prepared once for all of them: a chunk is hundreds
// of changes, and preparing is most of the cost of a change that touches no row.
class ChangeWriter {
 public:
  using TrashedTags = std::map<std::string, std::vector<std::int64_t>>;

  ChangeWriter(ImageIndex::State& state, Database& db, PictureStore& store, TrashedTags& trashed)
      : state_(state),
        db_(db),
        store_(store),
        trashed_(trashed),
        rows_(db.prepare(std::string("SELECT id, path FROM image WHERE ") + kAtOrBelow)),
        delete_folders_(db.prepare(std::string("DELETE FROM folder WHERE ") + kAtOrBelow)) {}

  // The app's own changes leave the folders they touch as current as they were, so that nobody
  // is asked to update the index for them. Gathered over the chunk and done once at its end: a
  // batch of thousands of pictures in one folder reads that folder's time once.
  void finish() {
    Statement& rows =
        prepared(subtree_rows_, "SELECT id, path FROM folder WHERE (" + std::string(kAtOrBelow) +
                                    ") AND (?2 OR mtime_ns IS NOT NULL)");
    Statement& set = prepared(set_time_, "UPDATE folder SET mtime_ns = ?2 WHERE id = ?1");
    for (const auto& [path, created] : subtrees_) {
      // Each folder row at `path` or below takes the time the disk has now. Only rows that were
      // current before (scanned to the end: a time, not NULL) move on, except with `created`:
      // rows the change itself made (a copied folder) hold every picture of it the index knew.
      rows.bind(1, path).bind(2, created ? 1 : 0);
      std::vector<std::pair<std::int64_t, std::string>> found;
      while (rows.step()) found.emplace_back(rows.int64(0), std::string(rows.text(1)));
      rows.reset();
      for (const auto& [id, dir] : found) {
        if (auto t = disk_time(dir)) set.bind(1, id).bind(2, *t).run();
      }
    }
    Statement& set_parent = prepared(
        set_parent_, "UPDATE folder SET mtime_ns = ?2 WHERE path = ?1 AND mtime_ns IS NOT NULL");
    for (const std::string& parent : parents_) {
      if (auto t = disk_time(parent)) set_parent.bind(1, parent).bind(2, *t).run();
    }
  }

  // Drops every picture and folder row at `path` or below it.
  void forget(const std::string& path) {
    std::vector<std::int64_t> ids;
    for (const auto& r : rows_at_or_below(path)) ids.push_back(r.id);
    store_.remove(ids);
    delete_folders_.bind(1, path).run();
  }

  // An entry sent to the trash at `entry`: deleted for the index, its custom tags remembered.
  void trashed(const std::string& path, const std::string& entry) {
    Statement& custom =
        prepared(custom_links_,
                 "SELECT it.tag_id FROM image_tag it JOIN tag g ON g.id = it.tag_id "
                 "WHERE it.image_id = ?1 AND g.type = 'custom'");
    for (const auto& r : rows_at_or_below(path)) {
      custom.bind(1, r.id);
      std::vector<std::int64_t> tags;
      while (custom.step()) tags.push_back(custom.int64(0));
      custom.reset();
      if (!tags.empty()) trashed_[entry + r.path.substr(path.size())] = std::move(tags);
    }
    deleted(path);
  }

  // Pictures coming back out of the trash (an undo) get the custom tags they had; each is read
  // again, as the scanner would, so that its tag has a row to stay on.
  void restore_tags(const std::string& f, const std::string& t) {
    for (auto it = trashed_.lower_bound(f); it != trashed_.end();) {
      const std::string& was = it->first;
      if (was != f && was.compare(0, f.size() + 1, f + "/") != 0) break;
      std::string path = t + was.substr(f.size());
      std::string name = base_of(path);
      auto st = stat_file(path);
      if (st && is_indexed_picture(name)) {
        std::optional<std::int64_t> id = store_.id_of(path);
        if (!id) {
          std::int64_t folder = state_.covered(path) ? store_.folder_id(parent_of(path)) : 0;
          PictureRow row = read_picture_row(path, name, folder, *st);
          id = store_.put(row, derive_tags(row.exif));
        }
        for (std::int64_t tag : it->second) store_.link(*id, tag);
      }
      it = trashed_.erase(it);
    }
  }

  // A deleted entry: its rows go, its folder stays current.
  void deleted(const std::string& path) {
    forget(path);
    parents_.insert(parent_of(path));
  }

  // A move, possibly told again after a crash: a second telling finds nothing left to carry.
  void move(const std::string& f, const std::string& t) {
    if (f == t) return;
    std::vector<Row> moving = rows_at_or_below(f);
    // Stale rows at the destination (the disk had nothing there, or the move was refused); with
    // nothing to carry, the rows there are those of this very move, told before.
    if (!moving.empty()) forget(t);
    bool covered = state_.covered(t);
    if (covered) {
      prepared(rename_folders_,
               "UPDATE folder SET path = ?2 || substr(path, length(?1) + 1) WHERE " +
                   std::string(kAtOrBelow))
          .bind(1, f)
          .bind(2, t)
          .run();
    } else {
      delete_folders_.bind(1, f).run();
    }
    Statement& update = prepared(
        update_image_, "UPDATE image SET path = ?2, name = ?3, folder_id = ?4 WHERE id = ?1");
    for (const auto& r : moving) {
      std::string np = t + r.path.substr(f.size());
      std::int64_t folder = covered ? store_.folder_id(parent_of(np)) : 0;
      update.bind(1, r.id).bind(2, np).bind(3, base_of(np)).bind(4, folder).run();
    }
    parents_.insert(parent_of(f));
    if (covered) {
      subtrees_.insert({t, false});
      parents_.insert(parent_of(t));
    }
  }

  // A copy already told (after a crash) has its row: it is not added twice.
  void copy(const std::string& f, const std::string& t) {
    if (f == t) return;
    std::vector<Row> sources = rows_at_or_below(f);
    bool covered = state_.covered(t);
    Statement& source = prepared(
        copy_source_,
        "SELECT width, height, exif, fingerprint, EXISTS(SELECT 1 FROM image_tag it JOIN tag g "
        "ON g.id = it.tag_id WHERE it.image_id = ?1 AND g.type = 'custom') FROM image WHERE id = "
        "?1");
    Statement& links = prepared(links_, "SELECT tag_id FROM image_tag WHERE image_id = ?1");
    Statement& known = prepared(known_, "SELECT 1 FROM image WHERE path = ?1");
    for (const auto& r : sources) {
      std::string np = t + r.path.substr(f.size());
      known.bind(1, np);
      bool told_already = known.step();
      known.reset();
      if (told_already) continue;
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
      row.folder_id = covered ? store_.folder_id(parent_of(np)) : 0;
      std::int64_t id = store_.put(row, {});
      links.bind(1, r.id);
      std::vector<std::int64_t> tag_ids;
      while (links.step()) tag_ids.push_back(links.int64(0));
      links.reset();
      for (std::int64_t tag : tag_ids) store_.link(id, tag);
    }
    if (covered) {
      subtrees_.insert({t, true});
      parents_.insert(parent_of(t));
    }
  }

 private:
  std::vector<Row> rows_at_or_below(const std::string& path) {
    rows_.bind(1, path);
    std::vector<Row> out;
    while (rows_.step()) out.push_back({rows_.int64(0), std::string(rows_.text(1))});
    rows_.reset();
    return out;
  }

  Statement& prepared(std::optional<Statement>& slot, const std::string& sql) {
    if (!slot) slot.emplace(db_.prepare(sql));
    return *slot;
  }

  ImageIndex::State& state_;
  Database& db_;
  PictureStore& store_;
  TrashedTags& trashed_;
  Statement rows_;
  Statement delete_folders_;
  std::optional<Statement> rename_folders_, update_image_, copy_source_, links_, known_;
  std::optional<Statement> subtree_rows_, set_time_, set_parent_, custom_links_;
  std::set<std::pair<std::string, bool>> subtrees_;  // (path, created by the change)
  std::set<std::string> parents_;
};

}  // namespace

void IndexFileEvents::moved(const std::filesystem::path& from, const std::filesystem::path& to) {
  applied({{FileChange::kMoved, from, to}});
}

void IndexFileEvents::copied(const std::filesystem::path& from, const std::filesystem::path& to) {
  applied({{FileChange::kCopied, from, to}});
}

void IndexFileEvents::deleted(const std::filesystem::path& path) {
  applied({{FileChange::kDeleted, path, {}}});
}

// One lock and one transaction for a whole chunk: a delete of thousands of pictures is thousands
// of row removals, not thousands of commits.
void IndexFileEvents::applied(const std::vector<FileChange>& changes) {
  if (changes.empty()) return;
  std::lock_guard lk(state_.write_mutex);
  Database& db = *state_.writer;
  Transaction tx(db);
  PictureStore store(db);
  ChangeWriter writer(state_, db, store, trashed_tags_);
  for (const FileChange& c : changes) {
    std::string f = normal_path(c.from);
    switch (c.kind) {
      case FileChange::kMoved:
        writer.move(f, normal_path(c.to));
        writer.restore_tags(f, normal_path(c.to));
        break;
      case FileChange::kTrashed:
        writer.trashed(f, normal_path(c.to));
        break;
      case FileChange::kCopied:
        writer.copy(f, normal_path(c.to));
        break;
      case FileChange::kDeleted:
        writer.deleted(f);
        break;
    }
  }
  writer.finish();
  store.flush(state_.text_index_writable());
  tx.commit();
}

}  // namespace tlv::server::index
