// A walk of every picture split over several threads must page exactly as one walk on one
// thread: same pictures, same order, nothing twice or lost where one thread's ids end and the
// next one's begin, and the same total.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <stdlib.h>

#include <set>

#include "index/image_index.h"
#include "index/schema.h"

namespace tlv::server::index {
namespace {

// Several times the rows the walk looks at on one thread before it starts the others.
constexpr int kPictures = 20'011;

struct Picture {
  std::string name, exif;
};

std::string text_of(int i) {
  std::string t = "prompt " + std::to_string(i % 89) + ", seed " + std::to_string(i * 7 % 10'007);
  if (i % 1500 == 3) t += ", RareWord" + std::to_string(i);
  if (i % 700 == 5) t += ", Été au château";
  if (i % 900 == 1) t += ", blue SKY";
  return t + "\nSteps: 20";
}

class ParallelWalk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char dir_template[] = "/tmp/tlv-walk-XXXXXX";
    dir_ = new std::filesystem::path(mkdtemp(dir_template));
    pictures_ = new std::vector<Picture>;
    {
      ImageIndex::Config c;
      c.data_dir = *dir_;
      ImageIndex(std::move(c)).close();
    }
    Database db(*dir_ / "tolvane.db");
    Transaction tx(db);
    auto img = db.prepare(
        "INSERT INTO image(path, folder_id, name, bytes, mtime_ns, btime_ns, exif) "
        "VALUES (?1, 1, ?2, 1, ?3, 1, ?4)");
    for (int i = 0; i < kPictures; ++i) {
      Picture p{"img_" + std::to_string(i) + ".png", text_of(i)};
      // Times unrelated to the ids, so that every page mixes every thread's range, and three
      // pictures to a time, so that the ids of one time lie in different ranges.
      std::int64_t mtime = (static_cast<std::int64_t>(i) * 7919 % kPictures) / 3;
      img.bind(1, "/lib/" + p.name).bind(2, p.name).bind(3, mtime).bind(4, p.exif).run();
      pictures_->push_back(std::move(p));
    }
    flush_text_index(db);
    tx.commit();
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    delete dir_;
    delete pictures_;
  }

  void SetUp() override {
    ImageIndex::Config c;
    c.data_dir = *dir_;
    index_ = std::make_unique<ImageIndex>(std::move(c));
  }

  // Every page of a search on `threads` threads, as names.
  std::vector<std::string> all_pages(const std::string& pattern, int threads) {
    SearchOptions opts;
    opts.walk_threads = threads;
    std::vector<std::string> names;
    std::string cursor;
    for (;;) {
      nlohmann::json r = index_->search("", pattern, {}, cursor, opts);
      for (const auto& f : r["files"]) names.push_back(f["name"]);
      if (!r["cursor"]["has_next"].get<bool>()) return names;
      cursor = r["cursor"]["next_cursor"];
    }
  }

  std::int64_t total(const std::string& pattern, int threads) {
    SearchOptions opts;
    opts.walk_threads = threads;
    return index_->search("", pattern, {}, "", opts, true)["total"].get<std::int64_t>();
  }

  static std::filesystem::path* dir_;
  static std::vector<Picture>* pictures_;
  std::unique_ptr<ImageIndex> index_;
};

std::filesystem::path* ParallelWalk::dir_ = nullptr;
std::vector<Picture>* ParallelWalk::pictures_ = nullptr;

TEST_F(ParallelWalk, PagesEqualOneThreadsWalk) {
  for (const char* pattern : {
           "seed [0-9]*77\\b",     // a string of every picture: candidates on several threads
           "\\b\\d\\d77\\b",       // no string to look up, a few hundred matches
           "^img_[0-9]*3\\.png$",  // anchors, on the file name: a tenth of the pictures
           "(?i)été au CHÂTEAU",   // case-insensitive, non-ASCII: walked
           "\\p{Lu}té",            // a Unicode class
           "(?i)rareword[0-9]+",   // a rare string: its candidates only
           "blue SKY|RareWord",    // either of two rare strings
           "[0-9]{6}",             // nothing matches
           "prompt 1.*Steps",      // a common string
           ".",                    // every picture: each page fills on the first thread
           // Every picture through its candidates, counted on several threads while the MATCH
           // still finds them: each of some eighty hand-overs of a batch of candidates to the
           // threads checking them would show in the total, had it lost or repeated one.
           "seed",
       }) {
    RE2 re(pattern);
    std::int64_t matches = 0;
    for (const auto& p : *pictures_) {
      matches += RE2::PartialMatch(p.name, re) || RE2::PartialMatch(p.exif, re);
    }
    auto one = all_pages(pattern, 1);
    EXPECT_EQ(static_cast<std::int64_t>(one.size()), matches) << pattern;
    EXPECT_EQ(std::set<std::string>(one.begin(), one.end()).size(), one.size()) << pattern;
    for (int threads : {2, 5, 8}) {
      EXPECT_EQ(all_pages(pattern, threads), one) << pattern << " on " << threads << " threads";
      EXPECT_EQ(total(pattern, threads), matches) << pattern << " on " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace tlv::server::index
