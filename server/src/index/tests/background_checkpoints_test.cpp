// Checkpoints on a thread beside a writer that commits without pause: the log must still start
// over (its file stop growing) and every committed row must be in the database afterwards. A
// writer that begins each transaction right after the last commit never sees a log copied to
// its end unless it finishes the copy itself; it also copies the log itself once the log is
// twice the limit, so the log stays bounded however late the thread gets its turn.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "index/database.h"

namespace tlv::server::index {
namespace {

TEST(BackgroundCheckpoints, TheLogStartsOverWhileTheWriterGoesOn) {
  char dir_template[] = "/tmp/tlv-ckpt-XXXXXX";
  std::filesystem::path dir = mkdtemp(dir_template);
  std::filesystem::path file = dir / "index.db";
  std::filesystem::path wal = file.string() + "-wal";
  constexpr int kLimitPages = 16;
  const std::string row(3000, 'x');  // about a page a row
  std::int64_t rows = 0;
  {
    Database db(file);
    db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT NOT NULL)");
    BackgroundCheckpoints checkpoints(db, kLimitPages);
    auto put = db.prepare("INSERT INTO t(body) VALUES (?1)");
    // Without a restart the log holds every page written: stop once it holds far fewer. The
    // bound only turns a log that never starts over into a failure instead of a hang.
    std::uintmax_t written = 0;
    while (rows < 20'000) {
      Transaction tx(db);
      for (int k = 0; k < 4; ++k, ++rows) put.bind(1, row).run();
      tx.commit();
      written += 4 * row.size();
      if (written > 64 * kLimitPages * 4096 && std::filesystem::file_size(wal) * 8 < written) {
        break;
      }
    }
    EXPECT_LT(std::filesystem::file_size(wal) * 8, written) << "the log never started over";
  }
  Database db(file);
  auto count = db.prepare("SELECT count(*) FROM t");
  count.step();
  EXPECT_EQ(count.int64(0), rows);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tlv::server::index
