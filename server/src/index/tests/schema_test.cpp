// Opening an index written by an earlier build: the migration keeps every picture and leaves
// its text searchable.
#include "index/schema.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "index/tag_blocks.h"

namespace tlv::server::index {
namespace {

TEST(Migration, SingleTextTableBecomesShardsAndStaysSearchable) {
  char dir_template[] = "/tmp/tlv-schema-XXXXXX";
  std::filesystem::path dir = mkdtemp(dir_template);
  std::filesystem::path file = dir / "index.db";
  {
    // A database of the first schema: one trigram table, pictures with their text in it.
    Database db(file);
    migrate_to(db, 1);
    db.exec(
        "INSERT INTO image(path, folder_id, name, bytes, mtime_ns, btime_ns, exif) VALUES "
        "('/lib/a.png', 1, 'a.png', 1, 1, 1, 'red fox'),"
        "('/lib/b.png', 1, 'b.png', 1, 2, 1, 'blue whale'),"
        "('/lib/c.png', 1, 'c.png', 1, 3, 1, 'red panda');"
        "INSERT INTO image_fts(rowid, body) SELECT id, body FROM image;"
        "DELETE FROM fts_pending;");
  }
  {
    Database db(file);
    migrate(db);
    auto version = db.prepare("PRAGMA user_version");
    version.step();
    EXPECT_EQ(version.int64(0), kSchemaVersion);
    auto found = db.prepare("SELECT group_concat(rowid) FROM (SELECT rowid FROM (" +
                            text_match_sql("?1") + ") ORDER BY rowid)");
    for (auto [word, ids] : {std::pair{"red", "1,3"}, {"whale", "2"}, {".png", "1,2,3"}}) {
      found.bind(1, std::string("%") + word + "%");
      ASSERT_TRUE(found.step());
      EXPECT_EQ(found.text(0), ids) << word;
      found.reset();
    }
    // The new schema's triggers follow a picture that leaves.
    db.exec("DELETE FROM image WHERE name = 'c.png'");
    flush_text_index(db);
    found.bind(1, "%red%");
    ASSERT_TRUE(found.step());
    EXPECT_EQ(found.text(0), "1");
  }
  std::filesystem::remove_all(dir);
}

// The readers of this build read pictures differently: an index of an earlier build asks its
// next update to read every picture again, once, and the user's custom tags stay.
TEST(Migration, EarlierIndexRequestsOneRereadAndKeepsCustomTags) {
  char dir_template[] = "/tmp/tlv-schema-XXXXXX";
  std::filesystem::path dir = mkdtemp(dir_template);
  std::filesystem::path file = dir / "index.db";
  {
    Database db(file);
    migrate_to(db, 2);
    db.exec(
        "INSERT INTO image(path, folder_id, name, bytes, mtime_ns, btime_ns, exif) VALUES "
        "('/lib/a.png', 1, 'a.png', 1, 1, 1, 'x');"
        "INSERT INTO image_tag(image_id, tag_id, custom) SELECT 1, id, 1 FROM tag "
        "WHERE name = 'like';");
  }
  {
    Database db(file);
    migrate(db);
    EXPECT_TRUE(reread_requested(db));
    clear_reread_request(db);
    auto liked = db.prepare("SELECT count(*) FROM image_tag WHERE custom = 1");
    liked.step();
    EXPECT_EQ(liked.int64(0), 1);
  }
  {
    Database db(file);
    migrate(db);
    EXPECT_FALSE(reread_requested(db));
  }
  std::filesystem::remove_all(dir);
}

TEST(Migration, TagIdsKeptAndNeverHandedOutAgain) {
  char dir_template[] = "/tmp/tlv-schema-XXXXXX";
  std::filesystem::path dir = mkdtemp(dir_template);
  Database db(dir / "index.db");
  migrate_to(db, 2);
  db.exec(
      "INSERT INTO tag(id, name, type, count) VALUES (7, 'fox', 'pos', 3), (9, 'old', 'custom', "
      "0)");
  migrate(db);
  auto kept = db.prepare(
      "SELECT group_concat(id || name, ',') FROM (SELECT id, name FROM tag ORDER BY id)");
  ASSERT_TRUE(kept.step());
  EXPECT_EQ(kept.text(0), "1like,7fox,9old");
  db.exec("DELETE FROM tag WHERE id = 9; INSERT INTO tag(name, type) VALUES ('new', 'custom')");
  auto fresh = db.prepare("SELECT id FROM tag WHERE name = 'new'");
  ASSERT_TRUE(fresh.step());
  EXPECT_EQ(fresh.int64(0), 10);
  std::filesystem::remove_all(dir);
}

// The tags' bitmaps start from the links an earlier build wrote, in blocks beyond the first too.
TEST(Migration, TagBitmapsFilledFromTheLinks) {
  char dir_template[] = "/tmp/tlv-schema-XXXXXX";
  std::filesystem::path dir = mkdtemp(dir_template);
  Database db(dir / "index.db");
  migrate_to(db, 5);
  db.exec(
      "INSERT INTO tag(id, name, type) VALUES (20, 'a', 'pos'), (21, 'b', 'pos');"
      "INSERT INTO image_tag(image_id, tag_id) VALUES (3, 20), (3, 21), (4, 20), (9000, 20), "
      "(9000, 21), (9001, 21)");
  migrate(db);
  auto both = tag_block_candidates(db, {20, 21}, 10);
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(*both, (std::vector<std::int64_t>{9000, 3}));
  EXPECT_EQ(tag_block_candidates(db, {20, 21}, 1), std::nullopt) << "more than the limit";
  std::filesystem::remove_all(dir);
}

TEST(Migration, NewerDatabaseIsRefused) {
  char dir_template[] = "/tmp/tlv-schema-XXXXXX";
  std::filesystem::path dir = mkdtemp(dir_template);
  {
    Database db(dir / "index.db");
    db.exec("PRAGMA user_version=" + std::to_string(kSchemaVersion + 1));
    EXPECT_THROW(migrate(db), SqlError);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tlv::server::index
