// Writing pictures and tags (see picture_store.h). Counts are kept as deltas while a batch is
// written and applied once per tag at the end of the batch.
#include "index/picture_store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "index/schema.h"

namespace tlv::server::index {
namespace {

// Whole seconds and the nanosecond rest become one count: 1 s and 500,000,000 ns give
// 1,500,000,000.
std::int64_t ns(const struct statx_timestamp& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The zero byte keeps type and name apart: without it "ab" + "c" and "a" + "bc" would share a key.
// tag_ref() builds the same layout in its buffer, so the two must change together.
std::string key_of(std::string_view type, std::string_view name) {
  std::string k;
  k.reserve(type.size() + name.size() + 1);
  k.append(type).push_back('\0');
  k.append(name);
  return k;
}

// Links written by one statement: one step per link costs more than writing the link, and
// 2 x 256 parameters stay far below SQLite's limit.
constexpr std::size_t kLinksPerStatement = 256;

// Numbers the parameters in threes: row 0 takes ?1 to ?3, row 1 takes ?4 to ?6, the last ?766 to
// ?768. flush_links() binds by the same rule. `custom` is left to its column default, as put()
// queues derived tags only.
std::string links_sql() {
  std::string sql = "INSERT OR IGNORE INTO image_tag(image_id, tag_id, by_tag) VALUES ";
  for (std::size_t k = 0; k < kLinksPerStatement; ++k) {
    if (k) sql += ',';
    sql += "(?" + std::to_string(3 * k + 1) + ",?" + std::to_string(3 * k + 2) + ",?" +
           std::to_string(3 * k + 3) + ")";
  }
  return sql;
}

}  // namespace

std::optional<FileStat> stat_file(const std::filesystem::path& p) {
  struct statx sx {};
  // With no flags statx follows symbolic links, so the facts are those of the target.
  if (statx(AT_FDCWD, p.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return {};
  if (!S_ISREG(sx.stx_mode)) return {};
  FileStat st;
  st.bytes = static_cast<std::int64_t>(sx.stx_size);
  st.mtime_ns = ns(sx.stx_mtime);
  // The mask tells whether the file system really supplied a birth time; the field means nothing
  // without that bit.
  st.btime_ns = (sx.stx_mask & STATX_BTIME) ? ns(sx.stx_btime) : ns(sx.stx_ctime);
  return st;
}

// The statements are prepared once on `db`, which must outlive the store. The upsert updates in
// place on a known path, so the picture keeps its id and with it its custom links. insert_link_
// selects from `tag`, so an unknown tag id writes nothing.
PictureStore::PictureStore(Database& db)
    : db_(db),
      upsert_(db.handle(),
              "INSERT INTO image(path, folder_id, name, bytes, mtime_ns, btime_ns, width, height, "
              "exif, fingerprint) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
              "ON CONFLICT(path) DO UPDATE SET "
              "folder_id=excluded.folder_id, name=excluded.name, bytes=excluded.bytes, "
              "mtime_ns=excluded.mtime_ns, btime_ns=excluded.btime_ns, width=excluded.width, "
              "height=excluded.height, exif=excluded.exif, fingerprint=excluded.fingerprint"),
      id_of_path_(db.handle(), "SELECT id FROM image WHERE path = ?1"),
      select_tags_(db.handle(),
                   "SELECT it.tag_id FROM image_tag it JOIN tag t ON t.id = it.tag_id "
                   "WHERE it.image_id = ?1 AND t.type <> 'custom'"),
      insert_link_(db.handle(),
                   "INSERT OR IGNORE INTO image_tag(image_id, tag_id, custom, by_tag) "
                   "SELECT ?1, id, type = 'custom', by_tag FROM tag WHERE id = ?2"),
      delete_link_(db.handle(), "DELETE FROM image_tag WHERE image_id = ?1 AND tag_id = ?2"),
      find_tag_(db.handle(), "SELECT id, by_tag FROM tag WHERE type = ?1 AND name = ?2"),
      insert_tag_(db.handle(), "INSERT INTO tag(type, name) VALUES (?1, ?2)"),
      // A tag that grows past the limit leaves the index by tag for good (see schema.cpp).
      bump_count_(db.handle(),
                  "UPDATE tag SET count = max(0, count + ?2), by_tag = by_tag AND count + ?2 <= " +
                      std::to_string(kRareTagLimit) + " WHERE id = ?1 RETURNING by_tag"),
      insert_links_(db.handle(), links_sql()) {}

// Looks in the cache, then in the table, and creates the tag when neither has it. The cached
// by_tag is a snapshot; left_index_ overrides it once a flush finds that the tag has left.
PictureStore::TagRef PictureStore::tag_ref(const DerivedTag& t) {
  // One buffer for the lookups: a first update looks up some 45 tags a picture.
  key_.assign(t.type).push_back('\0');
  key_.append(t.name);
  if (auto it = tag_ids_.find(key_); it != tag_ids_.end()) return it->second;
  TagRef ref;
  find_tag_.bind(1, t.type).bind(2, t.name);
  if (find_tag_.step()) {
    ref = {find_tag_.int64(0), find_tag_.int64(1) != 0};
    find_tag_.reset();
  } else {
    // The statement is reset on both paths, so that it is ready for the next lookup; on the other
    // path the columns are read first.
    find_tag_.reset();
    insert_tag_.bind(1, t.type).bind(2, t.name).run();
    ref = {db_.last_insert_id(), true};
  }
  tag_ids_.emplace(key_of(t.type, t.name), ref);
  return ref;
}

std::int64_t PictureStore::put(const PictureRow& row, const std::vector<DerivedTag>& tags) {
  std::int64_t id = write_row(row);
  new_tags_.clear();
  for (const auto& t : tags) {
    // Custom tags are skipped here and left out of select_tags_ too, so an update neither adds nor
    // removes them.
    if (t.type != kCustomType) new_tags_.push_back(tag_ref(t));
  }
  link_new_tags(id);
  return id;
}

std::int64_t PictureStore::put(const PictureRow& row, const std::vector<std::uint32_t>& keys,
                               const TagDictionary& dictionary) {
  std::int64_t id = write_row(row);
  new_tags_.clear();
  for (std::uint32_t key : keys) {
    // Numbers index the vector directly: key 7 in a vector of 3 grows it to 8, the gaps holding id
    // 0. The reference taken next stays valid, since tag_ref() does not touch by_key_.
    if (key >= by_key_.size()) by_key_.resize(key + 1);
    TagRef& ref = by_key_[key];
    if (ref.id == 0) {
      const DerivedTag& t = dictionary.tag(key);
      if (t.type == kCustomType) continue;
      ref = tag_ref(t);
    }
    new_tags_.push_back(ref);
  }
  link_new_tags(id);
  return id;
}

std::int64_t PictureStore::write_row(const PictureRow& row) {
  upsert_.bind(1, row.path).bind(2, row.folder_id).bind(3, row.name).bind(4, row.bytes);
  upsert_.bind(5, row.mtime_ns).bind(6, row.btime_ns).bind(7, row.width).bind(8, row.height);
  upsert_.bind(9, row.exif).bind(10, row.fingerprint);
  // The statement sets the last insert id only when it inserted (not when it updated), so a
  // new picture needs no look for tags it had. (The triggers' own inserts do not count.)
  sqlite3_set_last_insert_rowid(db_.handle(), 0);
  upsert_.run();
  std::int64_t id = db_.last_insert_id();
  old_tags_.clear();
  if (id == 0) {
    // The upsert has just updated this path, so the lookup finds a row and the dereference holds.
    id = *id_of(row.path);
    select_tags_.bind(1, id);
    while (select_tags_.step()) old_tags_.push_back(select_tags_.int64(0));
    select_tags_.reset();
    // link_new_tags() searches this list by bisection, which needs it sorted.
    std::sort(old_tags_.begin(), old_tags_.end());
  }
  return id;
}

// Writes only the difference: with old tags 3, 5, 8 and new ones 5, 8, 9, it unlinks 3, queues 9
// and leaves 5 and 8 alone.
void PictureStore::link_new_tags(std::int64_t id) {
  auto by_id = [](const TagRef& a, const TagRef& b) { return a.id < b.id; };
  std::sort(new_tags_.begin(), new_tags_.end(), by_id);
  // A tag given twice would raise its count twice, while INSERT OR IGNORE writes one link.
  new_tags_.erase(std::unique(new_tags_.begin(), new_tags_.end(),
                              [](const TagRef& a, const TagRef& b) { return a.id == b.id; }),
                  new_tags_.end());
  for (std::int64_t t : old_tags_) {
    if (!std::binary_search(new_tags_.begin(), new_tags_.end(), TagRef{t, false}, by_id)) {
      unlink(id, t);
    }
  }
  for (const TagRef& t : new_tags_) {
    if (std::binary_search(old_tags_.begin(), old_tags_.end(), t.id)) continue;
    // Links of a batch go in at flush(), many per statement.
    pending_links_.push_back({id, t.id, t.by_tag && !left_index_.contains(t.id)});
    ++deltas_[t.id];
  }
}

bool PictureStore::link(std::int64_t image_id, std::int64_t tag_id) {
  // A queued link has already been counted. Written first, it makes the insert below change
  // nothing, so the same link is not counted again.
  flush_links();
  insert_link_.bind(1, image_id).bind(2, tag_id).run();
  if (db_.changes() == 0) return false;
  ++deltas_[tag_id];
  blocks_.add(tag_id, image_id);
  blocks_.write(db_);
  return true;
}

bool PictureStore::unlink(std::int64_t image_id, std::int64_t tag_id) {
  // A link still in the queue would escape the DELETE and be written afterwards.
  flush_links();
  delete_link_.bind(1, image_id).bind(2, tag_id).run();
  if (db_.changes() == 0) return false;
  // The tag's blocks are not updated here. A bit left behind only proposes the picture to a tag
  // query, which checks its links in image_tag.
  --deltas_[tag_id];
  return true;
}

void PictureStore::remove(const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return;
  // Queued links must be in the table for the loop to take them off the counts and delete them.
  flush_links();
  auto tags_of = db_.prepare("SELECT tag_id FROM image_tag WHERE image_id = ?1");
  auto del = db_.prepare("DELETE FROM image WHERE id = ?1");
  auto del_links = db_.prepare("DELETE FROM image_tag WHERE image_id = ?1");
  for (std::int64_t id : ids) {
    // The links are read before they are deleted, as they alone tell which counts to lower. An id
    // without links or row changes nothing.
    tags_of.bind(1, id);
    while (tags_of.step()) --deltas_[tags_of.int64(0)];
    tags_of.reset();
    del_links.bind(1, id).run();
    del.bind(1, id).run();
  }
}

std::optional<std::int64_t> PictureStore::id_of(std::string_view path) {
  id_of_path_.bind(1, path);
  std::optional<std::int64_t> id;
  if (id_of_path_.step()) id = id_of_path_.int64(0);
  // The id is copied out before the reset, which ends the read and frees the statement for the
  // next path.
  id_of_path_.reset();
  return id;
}

std::int64_t PictureStore::folder_id(std::string_view path) {
  auto find = db_.prepare("SELECT id FROM folder WHERE path = ?1");
  find.bind(1, path);
  if (find.step()) return find.int64(0);
  auto ins = db_.prepare("INSERT INTO folder(path) VALUES (?1)");
  ins.bind(1, path).run();
  return db_.last_insert_id();
}

// Writes full groups with one statement each and the rest singly: 600 queued links make two
// statements of 256 and 88 single inserts. The blocks then get the bits of them all.
void PictureStore::flush_links() {
  std::size_t i = 0;
  for (; i + kLinksPerStatement <= pending_links_.size(); i += kLinksPerStatement) {
    for (std::size_t k = 0; k < kLinksPerStatement; ++k) {
      const PendingLink& l = pending_links_[i + k];
      int n = static_cast<int>(3 * k);
      insert_links_.bind(n + 1, l.image_id).bind(n + 2, l.tag_id);
      insert_links_.bind(n + 3, static_cast<std::int64_t>(l.by_tag));
    }
    insert_links_.run();
  }
  for (; i < pending_links_.size(); ++i) {
    insert_link_.bind(1, pending_links_[i].image_id).bind(2, pending_links_[i].tag_id).run();
  }
  for (const PendingLink& l : pending_links_) blocks_.add(l.tag_id, l.image_id);
  blocks_.write(db_);
  pending_links_.clear();
}

void PictureStore::flush(bool text) {
  // Links go in before the counts that include them, so both are in the tables when the caller
  // commits.
  flush_links();
  for (auto [id, delta] : deltas_) {
    // Gains and losses may cancel out, as when one picture drops a tag and another takes it; the
    // row then needs no write.
    if (delta == 0) continue;
    bump_count_.bind(1, id).bind(2, delta);
    // RETURNING gives by_tag as it stands after the update. Cached TagRefs may still say true, so
    // the id is remembered here and later links of that tag are queued with by_tag off.
    if (bump_count_.step() && bump_count_.int64(0) == 0) left_index_.insert(id);
    bump_count_.reset();
  }
  // Without this the next flush would apply the same changes again.
  deltas_.clear();
  if (text) flush_text_index(db_);
}

}  // namespace tlv::server::index
