// Tag queries, substring and regular-expression searches take different ways through the index
// (by tag or by time, trigram candidates or a walk, a regex's required strings); whichever is
// taken, every page must hold what a full scan of every picture finds, in the same order.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <map>

#include "index/image_index.h"
#include "index/picture_store.h"
#include "index/schema.h"
#include "index/tag_blocks.h"

namespace tlv::server::index {
namespace {

// More pictures than a tag query reads by tag, so "all" is walked and the rarer ones are not;
// "common" is in more of them than the trigram path takes.
constexpr int kPictures = 24'000;
constexpr std::size_t kPagesCompared = 4;

struct Picture {
  std::int64_t id;
  std::string name, exif;
  std::vector<std::string> tags;
};

std::string text_of(int i) {
  std::string t = "prompt " + std::to_string(i % 97);
  if (i % 3 != 0) t += ", common";
  if (i % 4001 == 0) t += ", RareWord" + std::to_string(i);
  if (i < 150) t += ", oldword" + std::to_string(i % 10);
  if (i % 2500 == 7) t += ", 50%_off";
  if (i % 3000 == 11) t += ", café au lait";
  return t + "\nSteps: 20";
}

std::vector<std::string> tags_of(int i) {
  std::vector<std::string> t = {"all"};
  t.push_back(i % 2 == 0 ? "even" : "odd");
  if (i % 3 == 0) t.push_back("third");
  if (i % 5000 == 0) t.push_back("rare");
  if (i < 100) t.push_back("old");
  if (i % 7 == 0) t.push_back("fav");
  return t;
}

class SearchPaths : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char dir_template[] = "/tmp/tlv-paths-XXXXXX";
    dir_ = new std::filesystem::path(mkdtemp(dir_template));
    pictures_ = new std::vector<Picture>;
    tag_ids_ = new std::map<std::string, long long>;
    {
      ImageIndex::Config c;
      c.data_dir = *dir_;
      ImageIndex(std::move(c)).close();
    }
    Database db(*dir_ / "tolvane.db");
    Transaction tx(db);
    db.exec(
        "INSERT INTO tag(name, type) VALUES ('all', 'pos'), ('even', 'pos'), "
        "('odd', 'pos'), ('third', 'pos'), ('rare', 'pos'), ('old', 'pos'), ('fav', 'custom')");
    auto tag = db.prepare("SELECT name, id FROM tag");
    while (tag.step()) (*tag_ids_)[std::string(tag.text(0))] = tag.int64(1);
    auto img = db.prepare(
        "INSERT INTO image(path, folder_id, name, bytes, mtime_ns, btime_ns, exif) "
        "VALUES (?1, 1, ?2, 1, ?3, 1, ?4) RETURNING id");
    auto link = db.prepare("INSERT INTO image_tag(image_id, tag_id, custom) VALUES (?1, ?2, ?3)");
    for (int i = 0; i < kPictures; ++i) {
      Picture p{0, "img_" + std::to_string(i) + ".png", text_of(i), tags_of(i)};
      // Every 1000th picture shares its time with the one before: the id orders them.
      std::int64_t mtime = (i - (i % 1000 == 1)) * 1000;
      img.bind(1, "/lib/" + p.name).bind(2, p.name).bind(3, mtime).bind(4, p.exif);
      img.step();
      p.id = img.int64(0);
      img.reset();
      for (const auto& t : p.tags) {
        link.bind(1, p.id).bind(2, static_cast<std::int64_t>(tag_ids_->at(t)));
        link.bind(3, static_cast<std::int64_t>(t == "fav")).run();
      }
      pictures_->push_back(std::move(p));
    }
    // Counts, the index by tag for the rare tags and the tags' bitmaps, as the index's writer
    // keeps them.
    db.exec(
        "UPDATE tag SET count = (SELECT count(*) FROM image_tag WHERE tag_id = tag.id);"
        "UPDATE tag SET by_tag = count <= " +
        std::to_string(kRareTagLimit) +
        ";"
        "UPDATE image_tag SET by_tag = 1 WHERE tag_id IN (SELECT id FROM tag WHERE by_tag)");
    fill_tag_blocks(db);
    flush_text_index(db);
    tx.commit();
    // Newest first, as every search answers.
    std::reverse(pictures_->begin(), pictures_->end());
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    delete dir_;
    delete pictures_;
    delete tag_ids_;
  }

  void SetUp() override {
    ImageIndex::Config c;
    c.data_dir = *dir_;
    index_ = std::make_unique<ImageIndex>(std::move(c));
  }

  // The first kPagesCompared pages of a search as names, and whether that was every page.
  std::pair<std::vector<std::string>, bool> pages(
      const std::function<nlohmann::json(const std::string&)>& page) {
    std::vector<std::string> names;
    std::string cursor;
    for (std::size_t n = 0; n < kPagesCompared; ++n) {
      nlohmann::json r = page(cursor);
      for (const auto& f : r["files"]) names.push_back(f["name"]);
      if (!r["cursor"]["has_next"].get<bool>()) return {names, true};
      cursor = r["cursor"]["next_cursor"];
    }
    return {names, false};
  }

  // Compares a search's pages with the names of every picture `keep` accepts, newest first.
  void expect_scan(const std::function<nlohmann::json(const std::string&)>& page,
                   const std::function<bool(const Picture&)>& keep, const std::string& label) {
    std::vector<std::string> expected;
    for (const auto& p : *pictures_) {
      if (keep(p)) expected.push_back(p.name);
    }
    auto [found, complete] = pages(page);
    if (complete) {
      EXPECT_EQ(found, expected) << label;
    } else {
      ASSERT_LE(found.size(), expected.size()) << label;
      EXPECT_EQ(found, std::vector<std::string>(expected.begin(), expected.begin() + found.size()))
          << label;
    }
  }

  static bool has(const Picture& p, const std::string& tag) {
    return std::find(p.tags.begin(), p.tags.end(), tag) != p.tags.end();
  }

  static std::filesystem::path* dir_;
  static std::vector<Picture>* pictures_;
  static std::map<std::string, long long>* tag_ids_;
  std::unique_ptr<ImageIndex> index_;
};

std::filesystem::path* SearchPaths::dir_ = nullptr;
std::vector<Picture>* SearchPaths::pictures_ = nullptr;
std::map<std::string, long long>* SearchPaths::tag_ids_ = nullptr;

std::string ascii_lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

TEST_F(SearchPaths, TagQueriesMatchAFullScan) {
  struct Case {
    std::vector<std::string> all, any, none;
  };
  const Case cases[] = {
      {{"all"}, {}, {}},          // walked: the tag is on every picture
      {{"even"}, {}, {}},         // read by tag
      {{"all", "rare"}, {}, {}},  // the rarest tag leads
      {{"even", "old"}, {}, {"fav"}},
      {{"all"}, {}, {"even"}},
      {{"fav"}, {}, {}},          // a custom tag
      {{}, {"rare", "old"}, {}},  // few pictures carry either
      {{}, {"all", "even"}, {}},  // too many to read by tag
      {{"old"}, {"rare", "fav"}, {}},
      {{"rare", "old"}, {}, {}},  // one picture only
      {{"rare"}, {}, {"rare"}},   // nothing
      // Common tags only: their lists merged when few pictures carry them all, else walked.
      {{"even", "odd"}, {}, {}},  // never together
      {{"even", "third"}, {}, {}},
      {{"third", "even", "all"}, {}, {"fav"}},
      {{"even", "third"}, {"rare", "old"}, {}},
      {{"all", "even"}, {}, {}},  // too many together to sort
  };
  for (const auto& c : cases) {
    auto ids = [&](const std::vector<std::string>& names) {
      std::vector<long long> out;
      for (const auto& n : names) out.push_back(tag_ids_->at(n));
      return out;
    };
    std::string label = "and " + ::testing::PrintToString(c.all) + " or " +
                        ::testing::PrintToString(c.any) + " not " +
                        ::testing::PrintToString(c.none);
    expect_scan(
        [&](const std::string& cursor) {
          return index_->match_by_tags(ids(c.all), ids(c.any), ids(c.none), {}, cursor);
        },
        [&](const Picture& p) {
          return std::all_of(c.all.begin(), c.all.end(), [&](auto& t) { return has(p, t); }) &&
                 (c.any.empty() ||
                  std::any_of(c.any.begin(), c.any.end(), [&](auto& t) { return has(p, t); })) &&
                 std::none_of(c.none.begin(), c.none.end(), [&](auto& t) { return has(p, t); });
        },
        label);
  }
}

TEST_F(SearchPaths, SubstringsMatchAFullScan) {
  for (std::string word : {"RAREWORD", "oldword3", "common", "50%_off", "0%_", "pt", "img_2399",
                           "café", "nowhere at all"}) {
    std::string needle = ascii_lower(word);
    expect_scan([&](const std::string& cursor) { return index_->search(word, "", {}, cursor); },
                [&](const Picture& p) {
                  return ascii_lower(p.name + "\n" + p.exif).find(needle) != std::string::npos;
                },
                word);
  }
}

TEST_F(SearchPaths, RegularExpressionsMatchAFullScan) {
  for (const char* pattern :
       {"RareWord[0-9]+",       // a rare required string
        "(?i)OLDWORD[1-3]",     // case-insensitive, among the oldest pictures only
        "common.*Steps",        // a common one
        "oldword|RareWord",     // no string is required by every match
        "^img_1[0-9]*\\.png$",  // the file name
        "caf[eé] au",           // non-ASCII
        "[0-9]{5}, common",
        "50%_of+",                   // '%' and '_' in the required string
        "(nowhere|noplace) at all",  // strings no picture holds
        "(?i)(oldWORD2|rareword4001)|café",
        // Several strings every match needs, looked up together by their rarest trigrams:
        // none may be taken from across two of them ("3.*st" holds no "3st").
        "oldword3.*Steps: 20", "prompt 1[0-9], common, oldword", "(?i)OLDword[0-9]\nSTEPS"}) {
    RE2 re(pattern);
    expect_scan([&](const std::string& cursor) { return index_->search("", pattern, {}, cursor); },
                [&](const Picture& p) {
                  return RE2::PartialMatch(p.name, re) || RE2::PartialMatch(p.exif, re);
                },
                pattern);
  }
}

}  // namespace
}  // namespace tlv::server::index

namespace tlv::server::index {
namespace {

// A tag that grows past the limit leaves the index by tag: its queries walk the pictures, or
// start from the tags' bitmaps, and still find every one of them.
TEST(IndexByTag, ATagPastTheLimitIsWalkedAndStillFound) {
  char dir_template[] = "/tmp/tlv-bytag-XXXXXX";
  std::filesystem::path dir = mkdtemp(dir_template);
  ImageIndex::Config c;
  c.data_dir = dir;
  auto index = std::make_unique<ImageIndex>(std::move(c));
  // Past the limit: every tag but "low" and its odd pictures, which are fewer than the limit.
  constexpr std::int64_t kPictures = 2 * kRareTagLimit + 3, kLow = 5100;
  std::int64_t tag = 0;
  {
    Database db(dir / "tolvane.db");
    Transaction tx(db);
    PictureStore store(db);
    for (std::int64_t i = 0; i < kPictures; ++i) {
      PictureRow row;
      row.name = std::to_string(i) + ".png";
      row.path = "/lib/" + row.name;
      row.mtime_ns = i;
      std::vector<DerivedTag> tags = {{"pos", "everywhere"}, {"pos", i % 2 ? "odd" : "even"}};
      if (i < kLow) tags.push_back({"pos", "low"});
      store.put(row, tags);
    }
    store.flush();
    tx.commit();
    auto st = db.prepare("SELECT id, by_tag, count FROM tag WHERE name = 'everywhere'");
    ASSERT_TRUE(st.step());
    tag = st.int64(0);
    EXPECT_EQ(st.int64(1), 0) << "past the limit";
    EXPECT_EQ(st.int64(2), kPictures);
  }
  auto page = index->match_by_tags({tag}, {}, {}, {}, "");
  ASSERT_EQ(page["files"].size(), 100u);
  EXPECT_EQ(page["files"][0]["name"], std::to_string(kPictures - 1) + ".png");

  // Common tags together: the writer's bitmaps propose the pictures, and a link that went
  // (its bit stays) proposes one that no longer matches.
  auto id_of = [&](const std::string& name) {
    Database db(dir / "tolvane.db");
    auto st = db.prepare("SELECT id FROM tag WHERE name = ?1");
    st.bind(1, name);
    EXPECT_TRUE(st.step()) << name;
    return static_cast<long long>(st.int64(0));
  };
  long long odd = id_of("odd"), even = id_of("even"), low = id_of("low");
  auto first_of = [&](std::vector<long long> tags) {
    auto r = index->match_by_tags(tags, {}, {}, {}, "");
    return r["files"].empty() ? std::string() : r["files"][0]["name"].get<std::string>();
  };
  EXPECT_EQ(first_of({odd, even}), "");
  EXPECT_EQ(first_of({low, odd}), "5099.png");
  {
    Database db(dir / "tolvane.db");
    Transaction tx(db);
    PictureStore store(db);
    PictureRow row;
    row.name = "5099.png";
    row.path = "/lib/" + row.name;
    row.mtime_ns = 5099;
    store.put(row, {{"pos", "everywhere"}, {"pos", "even"}, {"pos", "low"}});
    store.flush();
    tx.commit();
  }
  EXPECT_EQ(first_of({odd, even}), "");
  EXPECT_EQ(first_of({low, odd}), "5097.png");
  EXPECT_EQ(first_of({low, even}), "5099.png");
  index.reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tlv::server::index
