// Migrations of the index schema (see schema.h). Each step takes the database from version
// N to N + 1; a new column or table is a new step, never an edit of an old one.
#include "index/schema.h"

#include <array>
#include <string>

#include "index/tag_blocks.h"

namespace tlv::server::index {
namespace {

// Version 1.
//  folder: every directory seen under a scanned folder, with its modification time at the
//          last complete scan of it (NULL until that scan finished).
//  image:  one picture; times in nanoseconds since the epoch; `exif` the generation text.
//          `body` is what substring search looks at (file name and generation text).
//  tag:    every tag, of every type; ids are unique over all types.
//  image_tag: which picture carries which tag, custom assignments included. No foreign keys:
//          checking them doubles the cost of writing the ~45 links of each picture; the writers
//          (picture_store.cpp, custom_tags.cpp) delete links with their picture or tag. Nor an
//          index by tag: keeping one costs a fifth of a first update, and tag queries walk the
//          pictures newest first and look up (picture, tag) in the key instead. Custom links
//          (`custom` 1) have one, so that the user's few favourites are found without a walk.
//  image_fts: trigram index over image.body (external content: the text is stored once;
//          detail=none keeps it small and LIKE still uses it).
//  fts_pending: pictures whose text changed since image_fts was last brought up to date, with
//          the text image_fts holds for them (NULL: none). Triggers fill it; flush_text_index()
//          applies it once per batch, since FTS5 flushes its buffer at every statement that
//          writes to it and so costs about 150 us a row when fed one row per statement.
constexpr const char* kVersion1 = R"sql(
CREATE TABLE folder (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  mtime_ns INTEGER
);
CREATE TABLE image (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  folder_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  bytes INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  btime_ns INTEGER NOT NULL,
  width INTEGER NOT NULL DEFAULT 0,
  height INTEGER NOT NULL DEFAULT 0,
  exif TEXT NOT NULL DEFAULT '',
  body TEXT GENERATED ALWAYS AS (name || char(10) || exif) VIRTUAL
);
CREATE INDEX image_by_time ON image(mtime_ns, id);
CREATE INDEX image_by_folder ON image(folder_id);
CREATE TABLE tag (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  type TEXT NOT NULL,
  count INTEGER NOT NULL DEFAULT 0,
  display_name TEXT,
  UNIQUE(type, name)
);
CREATE INDEX tag_by_name ON tag(name);
CREATE TABLE image_tag (
  image_id INTEGER NOT NULL,
  tag_id INTEGER NOT NULL,
  custom INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(image_id, tag_id)
) WITHOUT ROWID;
CREATE INDEX image_tag_custom ON image_tag(tag_id, image_id) WHERE custom;
CREATE TABLE extra_path (
  path TEXT NOT NULL,
  type TEXT NOT NULL,
  PRIMARY KEY(path, type)
);
CREATE VIRTUAL TABLE image_fts USING fts5(
  body, content='image', content_rowid='id', tokenize='trigram', detail=none
);
CREATE TABLE fts_pending (
  id INTEGER PRIMARY KEY,
  old_body TEXT
);
CREATE TRIGGER image_fts_insert AFTER INSERT ON image BEGIN
  INSERT OR IGNORE INTO fts_pending(id, old_body) VALUES (new.id, NULL);
END;
CREATE TRIGGER image_fts_delete AFTER DELETE ON image BEGIN
  INSERT OR IGNORE INTO fts_pending(id, old_body) VALUES (old.id, old.body);
END;
CREATE TRIGGER image_fts_update AFTER UPDATE OF name, exif ON image BEGIN
  INSERT OR IGNORE INTO fts_pending(id, old_body) VALUES (old.id, old.body);
END;
INSERT INTO tag(name, type) VALUES ('like', 'custom');
)sql";

// Version 2: the trigram index split into kTextShards tables of the same definition (see
// schema.h); every picture's text is indexed anew at the end of the migration.
//  fts_pending.changed: the picture's text changed or it left after it became pending. A first
//          update's hand-over (text_builder.cpp) trusts the text it indexed aside for the
//          others, without comparing 100,000 texts.
constexpr const char* kVersion2 = R"sql(
DROP TABLE image_fts;
ALTER TABLE fts_pending ADD COLUMN changed INTEGER NOT NULL DEFAULT 0;
DROP TRIGGER image_fts_delete;
DROP TRIGGER image_fts_update;
CREATE TRIGGER image_fts_delete AFTER DELETE ON image BEGIN
  INSERT INTO fts_pending(id, old_body) VALUES (old.id, old.body)
    ON CONFLICT(id) DO UPDATE SET changed = 1;
END;
CREATE TRIGGER image_fts_update AFTER UPDATE OF name, exif ON image BEGIN
  INSERT INTO fts_pending(id, old_body) VALUES (old.id, old.body)
    ON CONFLICT(id) DO UPDATE SET changed = 1;
END;
CREATE VIRTUAL TABLE image_fts_0 USING fts5(
  body, content='image', content_rowid='id', tokenize='trigram', detail=none
);
CREATE VIRTUAL TABLE image_fts_1 USING fts5(
  body, content='image', content_rowid='id', tokenize='trigram', detail=none
);
CREATE VIRTUAL TABLE image_fts_2 USING fts5(
  body, content='image', content_rowid='id', tokenize='trigram', detail=none
);
CREATE VIRTUAL TABLE image_fts_3 USING fts5(
  body, content='image', content_rowid='id', tokenize='trigram', detail=none
);
DELETE FROM fts_pending;
INSERT INTO fts_pending(id, old_body) SELECT id, NULL FROM image;
)sql";
static_assert(kTextShards == 4, "a new shard count is a new migration step");

// Version 3: the generation-information readers learnt new forms (ComfyUI graphs read through
// to the first pass, JSON routed to its generator) and tags are normalised (one Model tag per
// model file, the web UI's sampler names), so every picture is read again.
//  reread_request: one row while the next update must read every picture again, as a
//          rebuild does (custom tags and their assignments are kept); that update removes it.
constexpr const char* kRereadForNewReaders = R"sql(
CREATE TABLE reread_request (id INTEGER PRIMARY KEY CHECK (id = 1));
INSERT INTO reread_request(id) VALUES (1);
)sql";

// Version 4: pictures get an identity beyond their path, and tag ids are never handed out twice.
//  image.fingerprint: the picture's content fingerprint (fingerprint.h), 0 until it is read
//          again; with `bytes` it finds a picture that moved outside the app, and copies.
//  tag:    rebuilt with AUTOINCREMENT, so that an id a client still holds for a deleted tag
//          never names a later one. The ids in use are kept; sqlite_sequence starts at their
//          largest.
//  index_meta: facts about the index as a whole; 'last_update_ns', when the last update that
//          ran to its end finished (nanoseconds since the epoch).
constexpr const char* kFingerprintsAndLastingTagIds = R"sql(
ALTER TABLE image ADD COLUMN fingerprint INTEGER NOT NULL DEFAULT 0;
CREATE TABLE tag_v3 (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  type TEXT NOT NULL,
  count INTEGER NOT NULL DEFAULT 0,
  display_name TEXT,
  UNIQUE(type, name)
);
INSERT INTO tag_v3(id, name, type, count, display_name)
  SELECT id, name, type, count, display_name FROM tag;
DROP TABLE tag;
ALTER TABLE tag_v3 RENAME TO tag;
CREATE INDEX tag_by_name ON tag(name);
CREATE TABLE index_meta (
  key TEXT PRIMARY KEY,
  value INTEGER
);
)sql";

// Version 5, lookup indexes for the tag view and tag queries:
//  by_tag: a tag with by_tag 1 has every link in image_tag_by_rare_tag (the links carry the same
//          flag), so a query whose rarest tag has few pictures reads those instead of walking
//          every picture. A tag leaves it for good once it has more than kRareTagLimit pictures:
//          a query on it walks the pictures, and the writer keeps most links (those of common
//          tags) out of an index by tag, which would cost the first update a third of its time.
//  tag_by_type_count: the most used tags of each type without sorting every tag.
std::string tag_lookup_indexes() {
  std::string limit = std::to_string(kRareTagLimit);
  return "ALTER TABLE tag ADD COLUMN by_tag INTEGER NOT NULL DEFAULT 1;"
         "ALTER TABLE image_tag ADD COLUMN by_tag INTEGER NOT NULL DEFAULT 0;"
         "UPDATE tag SET by_tag = count <= " +
         limit +
         ";"
         "UPDATE image_tag SET by_tag = 1 WHERE tag_id IN (SELECT id FROM tag WHERE by_tag);"
         "CREATE INDEX image_tag_by_rare_tag ON image_tag(tag_id, image_id) WHERE by_tag;"
         "CREATE INDEX tag_by_type_count ON tag(type, count DESC, id);";
}

// Version 6, every tag's pictures as bitmaps (tag_blocks.h), filled from the links at the end
// of the step:
//  tag_block: bit (image id % 4096) of `bits` set when that picture may carry the tag.
constexpr const char* kTagBlocks = R"sql(
CREATE TABLE tag_block (
  tag_id INTEGER NOT NULL,
  block INTEGER NOT NULL,
  bits BLOB NOT NULL,
  PRIMARY KEY(tag_id, block)
) WITHOUT ROWID;
)sql";
constexpr int kTagBlocksVersion = 6;

const std::array<std::string, kSchemaVersion> kSteps = {
    kVersion1, kVersion2, kRereadForNewReaders, kFingerprintsAndLastingTagIds, tag_lookup_indexes(),
    kTagBlocks};

// The statements of flush_text_index(), per shard.
std::string flush_sql() {
  std::string sql;
  for (int k = 0; k < kTextShards; ++k) {
    std::string t = text_shard(k);
    std::string of_shard = " p.id % " + std::to_string(kTextShards) + " = " + std::to_string(k);
    sql += "INSERT INTO " + t + "(" + t + ", rowid, body) SELECT 'delete', p.id, p.old_body " +
           "FROM fts_pending p WHERE p.old_body IS NOT NULL AND" + of_shard + ";";
    sql += "INSERT INTO " + t + "(rowid, body) SELECT p.id, i.body FROM fts_pending p " +
           "JOIN image i ON i.id = p.id WHERE" + of_shard + ";";
  }
  return sql + "DELETE FROM fts_pending;";
}

int user_version(Database& db) {
  auto st = db.prepare("PRAGMA user_version");
  st.step();
  return static_cast<int>(st.int64(0));
}

}  // namespace

std::string text_shard(int k) { return "image_fts_" + std::to_string(k); }

std::string text_match_sql(std::string_view pattern_ref) {
  // Each shard keeps to its own ids: a pattern without three plain characters in a row makes
  // FTS5 scan the whole content table, and every shard would propose the same pictures. (Not
  // UNION: it would read every match before the first, where a LIMIT stops early.)
  std::string sql;
  for (int k = 0; k < kTextShards; ++k) {
    if (k) sql += " UNION ALL ";
    sql += "SELECT rowid FROM " + text_shard(k) + " WHERE body LIKE ";
    sql += pattern_ref;
    sql += " AND rowid % " + std::to_string(kTextShards) + " = " + std::to_string(k);
  }
  return sql;
}

void flush_text_index(Database& db) {
  static const std::string sql = flush_sql();
  db.exec(sql);
}

// The steps from the database's version up to `target`, inside the caller's transaction.
static void run_steps(Database& db, int target) {
  int version = user_version(db);
  if (version > kSchemaVersion) {
    throw SqlError("the index database is of schema version " + std::to_string(version) +
                   ", newer than this program's " + std::to_string(kSchemaVersion));
  }
  for (int v = version; v < target; ++v) {
    db.exec(kSteps[v]);
    if (v + 1 == kTagBlocksVersion) fill_tag_blocks(db);
  }
  if (version < target) db.exec("PRAGMA user_version=" + std::to_string(target));
}

bool reread_requested(Database& db) {
  auto st = db.prepare("SELECT count(*) FROM reread_request");
  st.step();
  return st.int64(0) > 0;
}

void clear_reread_request(Database& db) { db.exec("DELETE FROM reread_request"); }

void migrate(Database& db) {
  Transaction tx(db);
  run_steps(db, kSchemaVersion);
  flush_text_index(db);
  tx.commit();
}

void migrate_to(Database& db, int version) {
  Transaction tx(db);
  run_steps(db, version);
  tx.commit();
}

}  // namespace tlv::server::index
