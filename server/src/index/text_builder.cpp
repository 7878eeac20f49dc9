// The side-file trigram index builder of a first update (see text_builder.h). The side file
// holds a table of the same definition as image_fts plus the text it indexed per picture; the
// hand-over copies FTS5's shadow tables, which is valid because the index's own trigram index
// is empty during a first update.
#include "index/text_builder.h"

#include <system_error>

namespace tlv::server::index {
namespace {

// Rows the thread writes per side transaction, all of them into the trigram index by one
// statement: FTS5 flushes its buffer at every statement that writes to it, which costs about
// 150 us a row when fed one row per statement.
constexpr std::size_t kRowsPerCommit = 10'000;
// Texts waiting for the thread; bounds memory (about 1 KiB each) if it falls behind.
constexpr std::size_t kQueuedRows = 20'000;

constexpr const char* kSideSchema = R"sql(
CREATE VIRTUAL TABLE image_fts USING fts5(
  body, content='image', content_rowid='id', tokenize='trigram', detail=none
);
CREATE TABLE done (id INTEGER PRIMARY KEY, body TEXT NOT NULL);
CREATE TEMP TABLE fresh (id INTEGER PRIMARY KEY, body TEXT NOT NULL);
)sql";

// FTS5's shadow tables of image_fts (external content: no _content table).
constexpr const char* kShadowTables[] = {"image_fts_data", "image_fts_idx", "image_fts_docsize",
                                         "image_fts_config"};

void remove_side(const std::filesystem::path& f) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(f.string() + suffix, ec);
  }
}

}  // namespace

std::filesystem::path TextBuilder::side_file(const std::filesystem::path& main_file) {
  return main_file.string() + "-text";
}

void TextBuilder::discard(const std::filesystem::path& main_file) {
  remove_side(side_file(main_file));
}

TextBuilder::TextBuilder(std::filesystem::path main_file)
    : main_file_(std::move(main_file)), side_file_(side_file(main_file_)) {
  remove_side(side_file_);
  thread_ = std::jthread([this] { run(); });
}

TextBuilder::~TextBuilder() {
  {
    std::lock_guard lk(mu_);
    queue_.clear();
    closing_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  remove_side(side_file_);
}

void TextBuilder::add(std::int64_t id, std::string body) {
  std::unique_lock lk(mu_);
  changed_.wait(lk, [&] { return queue_.size() < kQueuedRows || !error_.empty(); });
  if (!error_.empty()) throw SqlError("building the text index: " + error_);
  queue_.emplace_back(id, std::move(body));
  changed_.notify_all();
}

void TextBuilder::run() {
  try {
    Database db(side_file_);
    db.exec(kSideSchema);
    auto ins_fresh = db.prepare("INSERT INTO fresh(id, body) VALUES (?1, ?2)");
    for (;;) {
      std::vector<std::pair<std::int64_t, std::string>> rows;
      {
        std::unique_lock lk(mu_);
        changed_.wait(lk, [&] { return !queue_.empty() || closing_; });
        while (!queue_.empty() && rows.size() < kRowsPerCommit) {
          rows.push_back(std::move(queue_.front()));
          queue_.pop_front();
        }
        changed_.notify_all();
        if (rows.empty()) break;
      }
      Transaction tx(db);
      for (const auto& [id, body] : rows) ins_fresh.bind(1, id).bind(2, body).run();
      db.exec("INSERT INTO image_fts(rowid, body) SELECT id, body FROM fresh;"
              "INSERT INTO done SELECT id, body FROM fresh; DELETE FROM fresh;");
      tx.commit();
    }
  } catch (const std::exception& e) {
    std::lock_guard lk(mu_);
    error_ = e.what();
    changed_.notify_all();
  }
}

void TextBuilder::finish() {
  {
    std::lock_guard lk(mu_);
    closing_ = true;
    changed_.notify_all();
  }
  thread_.join();
  if (!error_.empty()) throw SqlError("building the text index: " + error_);
  // A connection of its own: the writer's FTS5 table caches the index structure it last saw and
  // reloads it only when another connection changed the file.
  Database db(main_file_);
  auto attach = db.prepare("ATTACH DATABASE ?1 AS side");
  attach.bind(1, side_file_.string()).run();
  {
    Transaction tx(db);
    for (const char* t : kShadowTables) {
      db.exec(std::string("DELETE FROM main.") + t + "; INSERT INTO main." + t +
              " SELECT * FROM side." + t + ";");
    }
    db.exec(
        // The trigram index now holds the side text of each picture: nothing is owed for those
        // whose text stayed the same, the side text is what to remove for the others.
        "DELETE FROM fts_pending WHERE id IN (SELECT d.id FROM side.done d "
        "JOIN image i ON i.id = d.id WHERE i.body = d.body);"
        "UPDATE fts_pending SET old_body = (SELECT body FROM side.done d WHERE d.id = "
        "fts_pending.id) WHERE id IN (SELECT id FROM side.done);"
        "INSERT OR IGNORE INTO fts_pending(id, old_body) SELECT d.id, d.body FROM side.done d "
        "LEFT JOIN image i ON i.id = d.id WHERE i.body IS NOT d.body;");
    tx.commit();
  }
  db.exec("DETACH DATABASE side");
  remove_side(side_file_);
}

}  // namespace tlv::server::index
