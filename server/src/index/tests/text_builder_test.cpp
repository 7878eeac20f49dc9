// The trigram index a first update builds beside the writer: after the hand-over it must
// answer exactly like the pictures' text, also for pictures changed, removed or added while
// it was being built.
#include "index/text_builder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <set>

#include "index/schema.h"

namespace tlv::server::index {
namespace {

std::vector<std::int64_t> ids(Database& db, const std::string& sql, const std::string& word) {
  auto st = db.prepare(sql);
  st.bind(1, "%" + word + "%");
  std::vector<std::int64_t> out;
  while (st.step()) out.push_back(st.int64(0));
  return out;
}

TEST(TextBuilder, HandOverMatchesTheTextOfEveryPicture) {
  char dir_template[] = "/tmp/tlv-text-XXXXXX";
  std::filesystem::path dir = mkdtemp(dir_template);
  std::filesystem::path file = dir / "index.db";
  {
    Database db(file);
    migrate(db);
    auto put = db.prepare(
        "INSERT INTO image(path, folder_id, name, bytes, mtime_ns, btime_ns, exif) "
        "VALUES (?1, 1, ?2, 1, 1, 1, ?3) RETURNING id");
    auto add = [&](const std::string& name, const std::string& text) {
      put.bind(1, "/lib/" + name).bind(2, name).bind(3, text);
      put.step();
      std::int64_t id = put.int64(0);
      put.reset();
      return id;
    };
    {
      TextBuilder builder(file);
      for (auto [name, text] : {std::pair{"a.png", "red fox"},
                                {"b.png", "blue whale"},
                                {"c.png", "green frog"},
                                {"d.png", "red panda"}}) {
        std::int64_t id = add(name, text);
        builder.add(id, std::string(name) + "\n" + text);
      }
      // Edits by others while the index is built: these reach the index through fts_pending.
      db.exec(
          "UPDATE image SET exif = 'grey wolf' WHERE name = 'b.png';"
          "DELETE FROM image WHERE name = 'c.png';");
      add("e.png", "red kite");
      builder.finish();
    }
    for (int k = 0; k < kTextShards; ++k) {
      EXPECT_FALSE(std::filesystem::exists(TextBuilder::side_file(file, k)));
    }
    flush_text_index(db);
    for (int k = 0; k < kTextShards; ++k) {
      std::string shard = text_shard(k);
      db.exec("INSERT INTO " + shard + "(" + shard + ", rank) VALUES('integrity-check', 0)");
      // Every picture is indexed in its own shard with its present text, and nothing else
      // is: FTS5 checks each LIKE against the text, so a stale entry shows only in its
      // vocabulary (trigram, documents).
      EXPECT_EQ(
          ids(db, "SELECT rowid FROM " + shard + " WHERE body LIKE ?1 ORDER BY rowid", ".png"),
          ids(db,
              "SELECT id FROM image WHERE body LIKE ?1 AND id % " + std::to_string(kTextShards) +
                  " = " + std::to_string(k) + " ORDER BY id",
              ".png"))
          << shard;
      std::map<std::string, std::int64_t> expected, indexed;
      auto bodies = db.prepare("SELECT lower(body) FROM image WHERE id % ?1 = ?2");
      bodies.bind(1, kTextShards).bind(2, k);
      while (bodies.step()) {
        std::string body(bodies.text(0));
        std::set<std::string> grams;
        for (std::size_t i = 0; i + 3 <= body.size(); ++i) grams.insert(body.substr(i, 3));
        for (const auto& g : grams) ++expected[g];
      }
      db.exec("CREATE VIRTUAL TABLE temp.vocab USING fts5vocab(main, " + shard + ", 'row')");
      {
        auto vocab = db.prepare("SELECT term, doc FROM temp.vocab");
        while (vocab.step()) indexed[std::string(vocab.text(0))] = vocab.int64(1);
      }
      db.exec("DROP TABLE temp.vocab");
      EXPECT_EQ(indexed, expected) << shard;
    }
    // "d_f" has no three plain characters in a row: FTS5 scans instead of using its index.
    for (const char* word : {"red", "whale", "wolf", "frog", "kite", "panda", ".png", "d_f"}) {
      EXPECT_EQ(ids(db, "SELECT rowid FROM (" + text_match_sql("?1") + ") ORDER BY rowid", word),
                ids(db, "SELECT id FROM image WHERE body LIKE ?1 ORDER BY id", word))
          << word;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tlv::server::index
