// The SQLite RAII layer declared in database.h.
#include "index/database.h"

#include <unistd.h>

#include <algorithm>
#include <optional>

namespace tlv::server::index {
namespace {

// Page cache of the writer, in KiB (SQLite's negative form). An update writes tag links in
// tag order across the whole table; with SQLite's default 2 MiB the writer spends its time
// re-reading and spilling pages. 64 MiB holds the hot pages of a library of 100,000 pictures.
constexpr std::int64_t kWriterCacheKiB = 65'536;
// A reader's cache: a query reads most pages once (the system's file cache holds them for the
// next), so more than a few MiB buys little, and dozens of readers at once must not each hold
// 64 MiB. Pages a pooled reader freed stay scattered through the allocator, so the cache is
// what every pooled reader keeps: after 64 threads of searches 11 MiB caches left 105 MB more
// resident than 2 MiB ones. A 1/8192 share of the machine's memory within these bounds
// (2.9 MiB on 24 GB).
constexpr std::int64_t kMinReaderCacheKiB = 1'024;
constexpr std::int64_t kMaxReaderCacheKiB = 4'096;

// A writer waits this long for another connection's transaction (an update batch commits in
// well under a second) before a request fails with "database is locked".
constexpr int kBusyTimeoutMs = 30'000;

[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  throw SqlError(std::string(what) + ": " + sqlite3_errmsg(db));
}

// SQLite counts every allocation under one process-wide mutex unless told not to; the index's
// connections on several threads (the writer, the text builders, the readers) then spend more
// time waiting for it than working. Must come before SQLite's first use.
void configure_sqlite() {
  static const bool done = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)done;
}

std::int64_t reader_cache_kib() {
  static const std::int64_t kib = [] {
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    std::int64_t machine_kib = pages > 0 && page > 0 ? std::int64_t{pages} * page / 1024 : 0;
    return std::clamp<std::int64_t>(machine_kib / 8192, kMinReaderCacheKiB, kMaxReaderCacheKiB);
  }();
  return kib;
}

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK) {
    fail(db, "prepare");
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement::Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }

Statement& Statement::bind(int i, std::int64_t v) {
  if (sqlite3_bind_int64(stmt_, i, v) != SQLITE_OK) fail(sqlite3_db_handle(stmt_), "bind");
  return *this;
}

Statement& Statement::bind(int i, double v) {
  if (sqlite3_bind_double(stmt_, i, v) != SQLITE_OK) fail(sqlite3_db_handle(stmt_), "bind");
  return *this;
}

Statement& Statement::bind(int i, std::string_view v) {
  if (sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK) {
    fail(sqlite3_db_handle(stmt_), "bind");
  }
  return *this;
}

Statement& Statement::bind_blob(int i, const void* data, std::size_t bytes) {
  if (sqlite3_bind_blob64(stmt_, i, data, bytes, SQLITE_TRANSIENT) != SQLITE_OK) {
    fail(sqlite3_db_handle(stmt_), "bind");
  }
  return *this;
}

std::string_view Statement::blob(int col) const {
  const void* p = sqlite3_column_blob(stmt_, col);
  auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col));
  return p ? std::string_view(static_cast<const char*>(p), n) : std::string_view();
}

Statement& Statement::bind_null(int i) {
  if (sqlite3_bind_null(stmt_, i) != SQLITE_OK) fail(sqlite3_db_handle(stmt_), "bind");
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  std::string msg = sqlite3_errmsg(sqlite3_db_handle(stmt_));
  sqlite3_reset(stmt_);
  throw SqlError("step: " + msg);
}

void Statement::run() {
  while (step()) {
  }
  reset();
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string_view Statement::text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (!p) return {};
  return {p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))};
}

Database::Database(const std::filesystem::path& file, Role role) {
  configure_sqlite();
  if (sqlite3_open_v2(file.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw SqlError("cannot open " + file.string() + ": " + msg);
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db_, 1);
  exec(
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
      "PRAGMA temp_store=MEMORY; PRAGMA cache_size=-" +
      std::to_string(role == Role::kWriter ? kWriterCacheKiB : reader_cache_kib()) +
      "; PRAGMA wal_autocheckpoint=" + std::to_string(kCheckpointPages) + ";");
}

Database::~Database() { sqlite3_close_v2(db_); }

void Database::release_memory() { sqlite3_db_release_memory(db_); }

void Database::exec(std::string_view sql) {
  std::string owned(sql);
  char* err = nullptr;
  if (sqlite3_exec(db_, owned.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    throw SqlError(msg);
  }
}

BackgroundCheckpoints::BackgroundCheckpoints(Database& db, int wal_pages)
    : db_(db), wal_pages_(wal_pages) {
  // Replaces the automatic checkpoint, which is itself a commit hook of this kind.
  sqlite3_wal_hook(db_.handle(), &BackgroundCheckpoints::on_commit, this);
  thread_ =
      std::thread([this, file = std::filesystem::path(sqlite3_db_filename(db_.handle(), "main"))] {
        run(file);
      });
}

BackgroundCheckpoints::~BackgroundCheckpoints() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    wanted_.notify_all();
  }
  thread_.join();
  sqlite3_wal_autocheckpoint(db_.handle(), kCheckpointPages);
}

int BackgroundCheckpoints::on_commit(void* self, sqlite3* db, const char*, int wal_pages) {
  auto* me = static_cast<BackgroundCheckpoints*>(self);
  if (wal_pages < me->wal_pages_) return SQLITE_OK;
  bool finish_here = false;
  {
    std::lock_guard lk(me->mu_);
    // A log twice the limit means the thread has not had its turn (a busy machine, or no
    // connection of its own): the writer copies it then, so the log stays bounded regardless.
    if (me->copied_ || wal_pages >= 2 * me->wal_pages_) {
      me->copied_ = false;
      finish_here = true;
    } else if (!me->due_ && !me->running_) {
      me->due_ = true;
      me->wanted_.notify_all();
    }
  }
  // The log starts over only when a write transaction begins on a log copied to its end, and
  // this writer begins the next one right after this commit. The thread copied most of it;
  // the few batches written since are copied here, as the automatic checkpoint would.
  if (finish_here) {
    sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  return SQLITE_OK;
}

void BackgroundCheckpoints::run(std::filesystem::path file) {
  std::optional<Database> db;
  try {
    db.emplace(file, Database::Role::kReader);
  } catch (const SqlError&) {
    return;
  }
  sqlite3_wal_autocheckpoint(db->handle(), 0);
  for (;;) {
    {
      std::unique_lock lk(mu_);
      wanted_.wait(lk, [&] { return due_ || stopping_; });
      if (stopping_) return;
      due_ = false;
      running_ = true;
    }
    // PASSIVE: copies what it can without waiting for the writer, which goes on meanwhile.
    sqlite3_wal_checkpoint_v2(db->handle(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    std::lock_guard lk(mu_);
    running_ = false;
    copied_ = true;
  }
}

Transaction::Transaction(Database& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (!done_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  db_.exec("COMMIT");
  done_ = true;
}

}  // namespace tlv::server::index
