// The scan driver (see scanner.h). Three steps: walk and compare on the calling thread
// (folder_walk.cpp); read the pictures on a pool of threads while the calling thread writes their
// rows in batches; then record each folder's modification time, so a folder counts as done only
// once all of its pictures are committed (a killed update is resumed by the next one).
#include "index/scanner.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <unordered_map>

#include "index/bounded_queue.h"
#include "index/moved_pictures.h"
#include "index/picture_reader.h"
#include "index/picture_store.h"
#include "index/schema.h"
#include "index/tag_dictionary.h"
#include "index/tags.h"
#include "index/text_builder.h"

namespace tlv::server::index {
namespace {

// Pictures per write transaction: large enough that commits (an fsync each in WAL mode with
// synchronous=NORMAL only at checkpoints) cost little, small enough that a request writing a
// custom tag waits well under a second for the writer.
constexpr std::size_t kBatchPictures = 2000;
// Batches whose text goes into the trigram index together: FTS5 builds a larger run of rows
// about a fifth faster than 2,000 at a time. Until then a new picture is found by tags only.
constexpr int kTextBatches = 5;
// Read pictures waiting for the writer; bounds memory when reading outpaces writing.
constexpr std::size_t kQueuedPictures = 8192;

struct Work {
  std::string path;
  std::string name;
  std::int64_t folder_id;
  std::optional<FileStat> stat;  // empty: a file of a new folder, looked at by its reader
  std::size_t folder = 0;        // its folder's place in WalkResult::changed
};

struct ReadResult {
  PictureRow row;
  std::vector<std::uint32_t> tags;  // numbered by the update's TagDictionary
  std::string body;  // what the trigram index holds of the picture, made here off the writer
};

// True when the index holds no picture and no text waiting for the trigram index: then that
// index is empty and a TextBuilder may fill it.
bool index_empty(Database& db) {
  auto st = db.prepare(
      "SELECT NOT EXISTS(SELECT 1 FROM image) AND NOT EXISTS(SELECT 1 FROM fts_pending)");
  st.step();
  return st.int64(0) != 0;
}

// Empty when the file vanished since the listing.
std::optional<ReadResult> read_one(const Work& w, TagDictionary& tags) {
  auto stat = w.stat ? w.stat : stat_file(w.path);
  if (!stat) return {};
  ReadResult r;
  r.row = read_picture_row(w.path, w.name, w.folder_id, *stat);
  r.tags = tags.keys_of(derive_tags(r.row.exif));
  r.body.reserve(w.name.size() + 1 + r.row.exif.size());
  r.body.append(w.name).append(1, '\n').append(r.row.exif);
  return r;
}

// Pictures of vanished folders leave the index, except those that still exist and carry a
// custom tag (their folder merely left the scanned set): those stay, detached, with their tags.
// Returns the pictures to drop.
std::vector<std::int64_t> drop_vanished(Database& db, const WalkResult& walked) {
  auto pics = db.prepare(
      "SELECT id, path, EXISTS(SELECT 1 FROM image_tag it JOIN tag t ON t.id = it.tag_id "
      "WHERE it.image_id = image.id AND t.type = 'custom') FROM image WHERE folder_id = ?1");
  auto detach = db.prepare("UPDATE image SET folder_id = 0 WHERE id = ?1");
  auto drop_folder = db.prepare("DELETE FROM folder WHERE id = ?1");
  std::vector<std::int64_t> gone;
  for (std::int64_t folder : walked.vanished) {
    std::vector<std::int64_t> keep;
    pics.bind(1, folder);
    while (pics.step()) {
      bool custom = pics.int64(2) != 0;
      if (custom && stat_file(std::string(pics.text(1)))) {
        keep.push_back(pics.int64(0));
      } else {
        gone.push_back(pics.int64(0));
      }
    }
    pics.reset();
    for (std::int64_t id : keep) detach.bind(1, id).run();
    drop_folder.bind(1, folder).run();
  }
  return gone;
}

}  // namespace

void scan(Database& reader, Database& writer, std::mutex& write_mutex, const ScanRequest& req,
          ScanCounters& counters, const std::atomic<bool>& cancel) {
  counters.done = 0;
  counters.total = 0;
  counters.phase = static_cast<int>(ScanPhase::kWalking);
  WalkResult walked = walk(reader, req);

  // Compare each changed folder's pictures with what the index holds of it.
  std::vector<Work> work;
  std::vector<std::int64_t> gone_files;
  {
    auto existing =
        reader.prepare("SELECT id, name, bytes, mtime_ns FROM image WHERE folder_id = ?1");
    for (std::size_t f = 0; f < walked.changed.size(); ++f) {
      const auto& folder = walked.changed[f];
      struct Row {
        std::int64_t id, bytes, mtime;
      };
      std::unordered_map<std::string, Row> rows;
      if (folder.id != 0) {
        existing.bind(1, folder.id);
        while (existing.step()) {
          rows.emplace(std::string(existing.text(1)),
                       Row{existing.int64(0), existing.int64(2), existing.int64(3)});
        }
        existing.reset();
      }
      for (const auto& name : folder.files) {
        std::string path = join_path(folder.path, name);
        if (rows.empty()) {
          // No indexed picture of the folder is left to compare with: the file is new, and its
          // reader looks at it (a first update reads 100,000 files' facts on every core).
          work.push_back({std::move(path), name, folder.id, {}, f});
          continue;
        }
        auto st = stat_file(path);
        if (!st) continue;  // vanished since the listing
        auto r = rows.find(name);
        if (r != rows.end()) {
          bool same = r->second.bytes == st->bytes && r->second.mtime == st->mtime_ns;
          rows.erase(r);
          if (same && !req.full) continue;
        }
        work.push_back({std::move(path), name, folder.id, *st, f});
      }
      for (const auto& [name, row] : rows) gone_files.push_back(row.id);
    }
  }

  // Folder rows for new folders, and what left the disk, in one transaction.
  bool first_fill = false;
  MovedPictures moved;
  struct ClearOnExit {
    std::atomic<bool>& flag;
    ~ClearOnExit() { flag = false; }
  } text_aside{counters.text_aside};
  {
    std::lock_guard lk(write_mutex);
    Transaction tx(writer);
    PictureStore store(writer);
    for (auto& folder : walked.changed) {
      if (folder.id == 0) folder.id = store.folder_id(folder.path);
    }
    for (auto& w : work) {
      if (w.folder_id == 0) w.folder_id = walked.changed[w.folder].id;
    }
    std::vector<std::int64_t> gone = drop_vanished(writer, walked);
    gone.insert(gone.end(), gone_files.begin(), gone_files.end());
    moved.remember(writer, gone);
    store.remove(gone);
    store.flush();
    first_fill = !work.empty() && index_empty(writer);
    counters.text_aside = first_fill;
    tx.commit();
  }
  // A first update builds the trigram index on threads of its own, beside the writer; after a
  // killed one the texts wait in fts_pending, and the next update indexes them the usual way.
  std::filesystem::path db_file = sqlite3_db_filename(writer.handle(), "main");
  std::optional<TextBuilder> text;
  if (first_fill) {
    text.emplace(db_file);
  } else {
    TextBuilder::discard(db_file);
  }

  // Read on every core, write on this thread.
  counters.total = work.size();
  counters.phase = static_cast<int>(ScanPhase::kReading);
  BoundedQueue<ReadResult> queue(kQueuedPictures);
  TagDictionary tags;
  std::atomic<std::size_t> next{0};
  int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  threads = static_cast<int>(std::min<std::size_t>(threads, std::max<std::size_t>(1, work.size())));
  queue.set_producers(threads);
  std::vector<std::jthread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < work.size();) {
        if (cancel || queue.closed()) break;
        if (auto r = read_one(work[i], tags)) queue.push(std::move(*r));
      }
      queue.producer_done();
    });
  }
  bool stopped = false;
  try {
    PictureStore store(writer);
    // Set up and taken down under the write lock: requests use the writer between batches.
    struct Checkpoints {
      std::mutex& write_mutex;
      std::optional<BackgroundCheckpoints> on;
      Checkpoints(std::mutex& m, Database& db) : write_mutex(m) {
        std::lock_guard lk(write_mutex);
        on.emplace(db);
      }
      ~Checkpoints() {
        std::lock_guard lk(write_mutex);
        on.reset();
      }
    } checkpoints(write_mutex, writer);
    for (int batches = 1;; ++batches) {
      auto batch = queue.pop_batch(kBatchPictures);
      if (batch.empty()) break;
      {
        std::lock_guard lk(write_mutex);
        Transaction tx(writer);
        for (auto& r : batch) {
          std::int64_t id = store.put(r.row, r.tags, tags);
          if (!moved.empty()) moved.hand_over(store, id, r.row);
          if (text) text->add(id, std::move(r.body));
        }
        store.flush(!text && batches % kTextBatches == 0);
        tx.commit();
      }
      counters.done += batch.size();
      if (cancel) {
        stopped = true;
        break;
      }
    }
  } catch (...) {
    queue.close();
    throw;
  }
  queue.close();
  pool.clear();
  if (stopped || cancel) return;

  counters.phase = static_cast<int>(ScanPhase::kFinishing);
  std::lock_guard lk(write_mutex);
  if (text) text->finish();
  counters.text_aside = false;
  Transaction tx(writer);
  flush_text_index(writer);
  auto mark = writer.prepare("UPDATE folder SET mtime_ns = ?2 WHERE id = ?1");
  for (const auto& folder : walked.changed) mark.bind(1, folder.id).bind(2, folder.mtime_ns).run();
  if (req.full && !first_fill) {
    // Counts recounted in one pass over the links (there is no index by tag). A first fill
    // (a new database asks for a full read too) counted every link from zero as it wrote it.
    writer.exec(
        "CREATE TEMP TABLE recount(tag_id INTEGER PRIMARY KEY, n INTEGER);"
        "INSERT INTO recount SELECT tag_id, count(*) FROM image_tag GROUP BY tag_id;"
        "UPDATE tag SET count = coalesce((SELECT n FROM recount WHERE recount.tag_id = tag.id), 0);"
        "DROP TABLE recount;"
        "DELETE FROM tag WHERE count = 0 AND type <> 'custom';");
  }
  auto finished = writer.prepare(
      "INSERT INTO index_meta(key, value) VALUES ('last_update_ns', ?1) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  finished.bind(1,
                static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count()));
  finished.run();
  tx.commit();
}

}  // namespace tlv::server::index
