// The side-file trigram index builder of a first update (see text_builder.h). Each side file
// holds a table of the same definition as its shard plus the text it indexed per picture; the
// hand-over copies FTS5's shadow tables, which is valid because the index's own trigram index
// is empty during a first update.
#include "index/text_builder.h"

#include <system_error>

#include "index/schema.h"

namespace tlv::server::index {
namespace {

// Rows a thread adds to its trigram index per statement. FTS5 writes a segment at the end of
// every statement that writes to it (and whenever its buffer fills): 10,000 rows and a 16 MiB
// buffer make a few large segments per shard, which need no merging before they are searched.
constexpr std::size_t kRowsPerStatement = 10'000;
// Texts waiting for one thread; bounds memory (about 1 KiB each) if it falls behind.
constexpr std::size_t kQueuedRows = 4'000;
// Texts the writer gathers per shard before it hands them over under the shard's lock: one
// wake-up of the shard's thread per row cost the writer a tenth of its time.
constexpr std::size_t kStagedRows = 256;

// The side file is thrown away after a crash, so it needs no durability; a small page cache
// suffices, its tables are written in order. The buffer size goes back to FTS5's default
// before the tables are copied into the index, whose connections should not each hold 16 MiB.
constexpr const char* kSideSchema = R"sql(
PRAGMA synchronous=OFF;
PRAGMA cache_size=-8192;
CREATE VIRTUAL TABLE image_fts USING fts5(
  body, content='image', content_rowid='id', tokenize='trigram', detail=none
);
INSERT INTO image_fts(image_fts, rank) VALUES ('hashsize', 16777216);
CREATE TABLE done (id INTEGER PRIMARY KEY, body TEXT NOT NULL);
CREATE TEMP TABLE fresh (id INTEGER PRIMARY KEY, body TEXT NOT NULL);
)sql";
constexpr const char* kSideFinish =
    "INSERT INTO image_fts(image_fts, rank) VALUES ('hashsize', 1048576)";

// FTS5's shadow tables of a shard (external content: no _content table).
constexpr const char* kShadowTables[] = {"_data", "_idx", "_docsize", "_config"};

void remove_side(const std::filesystem::path& f) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(f.string() + suffix, ec);
  }
}

}  // namespace

std::filesystem::path TextBuilder::side_file(const std::filesystem::path& main_file, int k) {
  return main_file.string() + "-text" + std::to_string(k);
}

void TextBuilder::discard(const std::filesystem::path& main_file) {
  for (int k = 0; k < kTextShards; ++k) remove_side(side_file(main_file, k));
}

TextBuilder::TextBuilder(std::filesystem::path main_file) : main_file_(std::move(main_file)) {
  discard(main_file_);
  for (int k = 0; k < kTextShards; ++k) {
    auto& shard = *shards_.emplace_back(std::make_unique<Shard>());
    shard.file = side_file(main_file_, k);
    shard.thread = std::jthread([&shard] { run(shard); });
  }
}

TextBuilder::~TextBuilder() {
  for (auto& shard : shards_) {
    std::lock_guard lk(shard->mu);
    shard->queue.clear();
    shard->abandoned = true;
  }
  stop();
  discard(main_file_);
}

void TextBuilder::stop() {
  for (auto& shard : shards_) {
    std::lock_guard lk(shard->mu);
    shard->closing = true;
    shard->changed.notify_all();
  }
  for (auto& shard : shards_) {
    if (shard->thread.joinable()) shard->thread.join();
  }
}

void TextBuilder::add(std::int64_t id, std::string body) {
  Shard& shard = *shards_[static_cast<std::size_t>(id % kTextShards)];
  shard.staged.emplace_back(id, std::move(body));
  if (shard.staged.size() >= kStagedRows) hand_over(shard);
}

void TextBuilder::hand_over(Shard& shard) {
  if (shard.staged.empty()) return;
  {
    std::unique_lock lk(shard.mu);
    shard.changed.wait(lk,
                       [&] { return shard.queue.size() < kQueuedRows || !shard.error.empty(); });
    if (!shard.error.empty()) throw SqlError("building the text index: " + shard.error);
    for (auto& row : shard.staged) shard.queue.push_back(std::move(row));
    shard.changed.notify_all();
  }
  shard.staged.clear();
}

void TextBuilder::run(Shard& shard) {
  try {
    Database db(shard.file);
    db.exec(kSideSchema);
    auto ins_fresh = db.prepare("INSERT INTO fresh(id, body) VALUES (?1, ?2)");
    std::size_t fresh = 0;
    for (bool last = false; !last;) {
      std::vector<std::pair<std::int64_t, std::string>> rows;
      {
        std::unique_lock lk(shard.mu);
        shard.changed.wait(lk, [&] { return !shard.queue.empty() || shard.closing; });
        if (shard.abandoned) return;
        rows.assign(std::make_move_iterator(shard.queue.begin()),
                    std::make_move_iterator(shard.queue.end()));
        shard.queue.clear();
        last = shard.closing && rows.empty();
        shard.changed.notify_all();
      }
      Transaction tx(db);
      for (const auto& [id, body] : rows) ins_fresh.bind(1, id).bind(2, body).run();
      fresh += rows.size();
      if (fresh >= kRowsPerStatement || (last && fresh > 0)) {
        db.exec(
            "INSERT INTO image_fts(rowid, body) SELECT id, body FROM fresh;"
            "INSERT INTO done SELECT id, body FROM fresh; DELETE FROM fresh;");
        fresh = 0;
      }
      tx.commit();
    }
    db.exec(kSideFinish);
  } catch (const std::exception& e) {
    std::lock_guard lk(shard.mu);
    shard.error = e.what();
    shard.changed.notify_all();
  }
}

void TextBuilder::finish() {
  for (auto& shard : shards_) hand_over(*shard);
  stop();
  for (auto& shard : shards_) {
    if (!shard->error.empty()) throw SqlError("building the text index: " + shard->error);
  }
  // A connection of its own: the writer's FTS5 tables cache the index structure they last saw
  // and reload it only when another connection changed the file.
  Database db(main_file_);
  auto attach = db.prepare("ATTACH DATABASE ?1 AS ?2");
  for (int k = 0; k < kTextShards; ++k) {
    attach.bind(1, shards_[static_cast<std::size_t>(k)]->file.string());
    attach.bind(2, "side" + std::to_string(k)).run();
  }
  {
    Transaction tx(db);
    for (int k = 0; k < kTextShards; ++k) {
      std::string shard = text_shard(k);
      std::string side = "side" + std::to_string(k);
      for (const char* suffix : kShadowTables) {
        std::string t = shard + suffix;
        db.exec("DELETE FROM main." + t + "; INSERT INTO main." + t + " SELECT * FROM " + side +
                ".image_fts" + suffix + ";");
      }
      std::string done = side + ".done";
      db.exec(
          // The shard now holds the side text of each of its pictures: nothing is owed for
          // those left alone since, the side text is what to remove for the others. (Other
          // writers did not flush meanwhile: ScanCounters::text_aside.)
          "DELETE FROM fts_pending WHERE NOT changed AND id IN (SELECT id FROM " + done +
          ");"
          "UPDATE fts_pending SET old_body = (SELECT body FROM " +
          done + " d WHERE d.id = fts_pending.id) WHERE changed AND id IN (SELECT id FROM " + done +
          ");");
    }
    tx.commit();
  }
  for (int k = 0; k < kTextShards; ++k) db.exec("DETACH DATABASE side" + std::to_string(k));
  discard(main_file_);
}

}  // namespace tlv::server::index
