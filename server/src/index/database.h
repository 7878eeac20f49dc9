// A thin RAII layer over the SQLite C API for the index: one Database per connection, prepared
// Statements with bound parameters only, and a Transaction guard. Used by every index source.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace tlv::server::index {

// WAL pages (4 KiB) before a commit checkpoints them into the database. SQLite's 1000 makes
// the first update of a large library checkpoint (and fsync) every few batches; 16384 (64 MiB)
// does it a few times per 100,000 pictures.
inline constexpr int kCheckpointPages = 16'384;

struct SqlError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1, as in SQL.
  Statement& bind(int i, std::int64_t v);
  Statement& bind(int i, int v) { return bind(i, static_cast<std::int64_t>(v)); }
  Statement& bind(int i, double v);
  Statement& bind(int i, std::string_view v);
  Statement& bind_null(int i);
  Statement& bind_blob(int i, const void* data, std::size_t bytes);

  //! True while a row is available; throws SqlError on failure.
  bool step();
  //! Runs to completion (for statements without rows).
  void run();
  void reset();

  std::int64_t int64(int col) const { return sqlite3_column_int64(stmt_, col); }
  double real(int col) const { return sqlite3_column_double(stmt_, col); }
  bool is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::string_view text(int col) const;
  //! The column's bytes (empty for NULL), valid until the next step or reset.
  std::string_view blob(int col) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  //! How a connection is used: the writer keeps a large page cache, a reader a small one.
  enum class Role { kWriter, kReader };
  //! Opens (creating) the file; sets WAL, a busy timeout, the page cache and checkpoint size.
  explicit Database(const std::filesystem::path& file, Role role = Role::kWriter);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void exec(std::string_view sql);
  Statement prepare(std::string_view sql) { return Statement(db_, sql); }
  std::int64_t last_insert_id() const { return sqlite3_last_insert_rowid(db_); }
  int changes() const { return sqlite3_changes(db_); }
  sqlite3* handle() const { return db_; }
  //! Frees the page cache's unused pages (an idle pooled reader keeps none).
  void release_memory();

 private:
  sqlite3* db_ = nullptr;
};

//! While it lives, the writer `db`'s checkpoints run on a thread of their own, on a connection
//! of their own, instead of inside the writer's commits: a long run of write transactions (an
//! update) keeps writing meanwhile. Afterwards the writer checkpoints in its commits again. A
//! log that reaches twice the limit before the thread has copied it is copied by the writer.
class BackgroundCheckpoints {
 public:
  //! Checkpoints once the log holds `wal_pages` pages.
  explicit BackgroundCheckpoints(Database& db, int wal_pages = kCheckpointPages);
  ~BackgroundCheckpoints();
  BackgroundCheckpoints(const BackgroundCheckpoints&) = delete;
  BackgroundCheckpoints& operator=(const BackgroundCheckpoints&) = delete;

 private:
  static int on_commit(void* self, sqlite3* db, const char* schema, int wal_pages);
  void run(std::filesystem::path file);

  Database& db_;
  const int wal_pages_;
  std::mutex mu_;
  std::condition_variable wanted_;
  bool due_ = false;      // the log passed the limit: the thread should copy it
  bool running_ = false;  // the thread is copying
  bool copied_ = false;   // the thread copied the log up to where it was when it began
  bool stopping_ = false;
  std::thread thread_;
};

//! BEGIN IMMEDIATE on construction; ROLLBACK unless commit() ran.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  void commit();

 private:
  Database& db_;
  bool done_ = false;
};

}  // namespace tlv::server::index
