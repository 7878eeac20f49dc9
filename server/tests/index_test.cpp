// The image index over real HTTP: a server in-process with a temporary library of generated
// pictures under a scanned folder, driven through the /db endpoints as the UI drives them.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

#include "index/database.h"
#include "index/image_index.h"
#include "testkit/testkit.h"

namespace tlv::server::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A server whose --extra_paths names lib/ beside its data folder.
class Library {
 public:
  // The lambda reads lib_ through this, which works because lib_ is declared before server_ and is
  // therefore already built when the server asks for its options.
  Library() : server_([this](ServerOptions& o) { o.extra_paths = {lib_.path()}; }) {}

  const fs::path& lib() const { return lib_.path(); }
  TestServer& server() { return server_; }

  //! A PNG carrying `infotext`, its modification time `age_s` seconds in the past.
  fs::path add(const std::string& rel, const std::string& infotext, int age_s = 0) {
    fs::path p = lib() / rel;
    std::vector<std::pair<std::string, std::string>> chunks;
    // An empty infotext writes no chunk at all, so the picture stands for a file without metadata,
    // not for one whose text is empty.
    if (!infotext.empty()) chunks.emplace_back("parameters", infotext);
    write_png(p, 4, 4, chunks);
    // The age is set after the write, since writing the file would stamp it with the present
    // again.
    set_age(p, age_s);
    return p;
  }

  //! Writes the picture beside its place and renames it over the old one, as a program that
  //! saves a file anew does: the folder's time changes with it.
  fs::path replace(const std::string& rel, const std::string& infotext, int age_s = 0) {
    // The age is set on the temporary file and survives the rename, because a rename keeps the
    // file's own modification time and changes only that of the folder. The new content therefore
    // arrives with both a chosen file time and a fresh folder time.
    fs::path p = add(rel + ".new", infotext, age_s);
    fs::rename(p, lib() / rel);
    return lib() / rel;
  }

  static void set_age(const fs::path& p, int age_s) {
    // A negative age gives a time in the future; one test passes -5 to get a time that surely
    // differs from a file written moments before.
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
  }

  // Sends a JSON body and checks the status, 200 unless the caller expects a refusal. The checks
  // are EXPECT and not ASSERT because ASSERT cannot be used in a function that returns a value, so
  // a wrong status is reported and the test goes on with whatever body came.
  json post(const std::string& path, const json& body, int status = 200) {
    auto r = server_.post_json(path, body);
    EXPECT_TRUE(r) << path;
    if (!r) return nullptr;
    EXPECT_EQ(r->status, status) << path << ": " << r->body;
    // The last argument turns exceptions off: a body that is not JSON gives a discarded value and
    // does not throw out of the test.
    return json::parse(r->body, nullptr, false);
  }
  json get(const std::string& path) {
    auto r = server_.get(path);
    EXPECT_TRUE(r && r->status == 200) << path;
    return r ? json::parse(r->body, nullptr, false) : json();
  }
  // Tests read the index as soon as this returns, so they rely on the server answering only once
  // the update is complete.
  void update() { post("/db/update_image_data", json::object()); }

  //! The id of the tag (type, name), or -1.
  long long tag(const std::string& type, const std::string& name) {
    // Looks the tag up in the list of basic_info, which holds only the 200 most used prompt tags.
    // In a library with more of them, a rarely used "pos" tag can give -1 here although it exists.
    json info = get("/db/basic_info");
    for (const auto& t : info["tags"]) {
      if (t["type"] == type && t["name"] == name) return t["id"].get<long long>();
    }
    return -1;
  }

  //! Every page of a search, in order, as names; fails on a repeated entry.
  std::vector<std::string> all_pages(const std::string& endpoint, json query) {
    // Follows next_cursor from page to page, starting with an empty cursor, until has_next is
    // false. The limit of 1000 pages keeps a cursor that never ends from hanging the test run.
    std::vector<std::string> names;
    std::string cursor;
    for (int page = 0; page < 1000; ++page) {
      query["cursor"] = cursor;
      json r = post(endpoint, query);
      for (const auto& f : r["files"]) names.push_back(f["name"]);
      if (!r["cursor"]["has_next"].get<bool>()) break;
      cursor = r["cursor"]["next_cursor"];
      // An empty cursor asks for the first page, so a server that promised more but gave no cursor
      // would send the loop back to the start.
      EXPECT_FALSE(cursor.empty());
    }
    return names;
  }

 private:
  // The order of these two members matters: the folder is built before the server that is pointed
  // at it, and is destroyed after the server has gone.
  TempDir lib_;
  TestServer server_;
};

// Drops order and repeats, so a comparison through it checks only which names came back. Tests
// that care about order or repeats compare the vector itself.
std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

// ---- tag derivation, through a real scan ----

struct TagRow {
  // Also serves as the picture's file name, so it must be unique in the table and valid as a name.
  const char* label;
  const char* infotext;
  std::set<std::pair<std::string, std::string>> tags;  // (type, name), custom tags excluded
};

// Each row lists the exact set of tags, so what is missing counts too: Steps and the negative
// prompt give no tag. In the first row "((nested (deep:1.1):1.3))" becomes the single tag "nested
// deep", its brackets and weights gone, while the escaped brackets around hololive stay as plain
// ones. The key Size gives the type "size" in lower case.
const TagRow kTagRows[] = {
    {"weights_nested_escaped",
     "(masterpiece:1.2), ((best quality)), [blurry], ((nested (deep:1.1):1.3)), "
     "gawr gura \\(hololive\\)\nNegative prompt: lowres\nSteps: 20, Sampler: Euler a, Size: "
     "4x4, Model: m1",
     {{"pos", "masterpiece"},
      {"pos", "best quality"},
      {"pos", "blurry"},
      {"pos", "nested deep"},
      {"pos", "gawr gura (hololive)"},
      {"Sampler", "Euler a"},
      {"size", "4x4"},
      {"Model", "m1"}}},
    {"break_and_networks",
     "a castle BREAK a dragon <lora:add_detail:0.8>, <lyco:loha_watercolor:1>, sky\n"
     "Steps: 20, Model: m2",
     {{"pos", "a castle"},
      {"pos", "a dragon"},
      {"pos", "sky"},
      {"lora", "add_detail"},
      {"lyco", "loha_watercolor"},
      {"Model", "m2"}}},
    {"quoted_values_and_upscaler",
     "fox\nSteps: 20, Lora hashes: \"add_detail: 7c6, x: 1\", Postprocess upscaler: "
     "\"R-ESRGAN 4x+\", Postprocess upscale by: 2",
     {{"pos", "fox"}, {"Postprocess upscaler", "R-ESRGAN 4x+"}, {"Postprocess upscale by", "2"}}},
    {"several_lines",
     "first line, second\nthird line\nNegative prompt: bad\nworse\nSteps: 20, Sampler: DDIM",
     {{"pos", "first line"}, {"pos", "second"}, {"pos", "third line"}, {"Sampler", "DDIM"}}},
    {"no_metadata", "", {}},
};

TEST(IndexTags, DerivedFromEachPictureAndCountedExactly) {
  Library l;
  // Filled in the order of kTagRows, so that paths[i] and kTagRows[i] below speak of the same
  // picture.
  std::vector<std::string> paths;
  for (const auto& row : kTagRows)
    paths.push_back(l.add(std::string(row.label) + ".png", row.infotext));
  // A file with a picture's name but broken content is indexed, without tags.
  write_file(l.lib() / "broken.png", "\x89PNG\r\n\x1a\nnot really");
  l.update();
  json info = l.get("/db/basic_info");
  // One more than the rows, for broken.png, which counts as a picture although nothing can be read
  // from it.
  EXPECT_EQ(info["img_count"], std::size(kTagRows) + 1);
  EXPECT_FALSE(info["expired"].get<bool>());

  json tags = l.post("/db/get_image_tags", {{"paths", paths}});
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::set<std::pair<std::string, std::string>> got;
    // A path without an entry in the answer is taken as a picture without tags, which is what the
    // no_metadata row expects.
    for (const auto& t : tags.value(paths[i], json::array()))
      got.emplace(t["type"].get<std::string>(), t["name"].get<std::string>());
    EXPECT_EQ(got, kTagRows[i].tags) << kTagRows[i].label;
  }
  // Every tag's count is the number of pictures that carry it, after an update and after the
  // recount of a rebuild.
  auto check_counts = [&](const json& tags_now) {
    // Asks the search for each listed tag and compares the number of hits with the stored count.
    // The hits are counted in a vector, so a picture returned twice would make the numbers differ.
    // Custom tags are left out because no picture has been given one here.
    for (const auto& t : tags_now) {
      if (t["type"] == "custom") continue;
      auto found = l.all_pages("/db/match_images_by_tags", {{"and_tags", {t["id"]}}});
      EXPECT_EQ(t["count"].get<std::size_t>(), found.size()) << t["name"];
    }
  };
  check_counts(info["tags"]);
  l.post("/db/rebuild_index", json::object());
  json rebuilt = l.get("/db/basic_info");
  // No tag has lost its last picture since the update, so the rebuild has none to drop and the
  // list keeps its length.
  EXPECT_EQ(rebuilt["tags"].size(), info["tags"].size());
  check_counts(rebuilt["tags"]);
}

// A picture rewritten in place: the next update gives it the tags of its new text, takes the
// old ones away with their counts, and keeps its custom tags.
TEST(IndexTags, RewrittenPictureTradesItsDerivedTagsAndKeepsItsCustomOnes) {
  Library l;
  // Dated a minute back, so that the replacement below, stamped with the present, has a different
  // modification time.
  fs::path a = l.add("a.png", "fox, sky\nSteps: 20, Model: m1", 60);
  l.add("b.png", "fox, sky\nSteps: 20, Model: m1", 60);
  l.update();
  // The test never creates this tag: "like" is there from the start in a new index.
  long long like = l.tag("custom", "like");
  l.post("/db/toggle_custom_tag_to_img", {{"tag_id", like}, {"img_path", a}});

  l.replace("a.png", "fox, rain\nSteps: 20, Model: m2");
  l.update();
  std::set<std::pair<std::string, std::string>> got;
  json tags = l.post("/db/get_image_tags", {{"paths", {a}}});
  for (const auto& t : tags.value(a.string(), json::array())) {
    got.emplace(t["type"].get<std::string>(), t["name"].get<std::string>());
  }
  // The set is exact: "sky" and "m1" must be gone from a.png, while "like", which no text
  // contains, must still be there.
  EXPECT_EQ(got, (std::set<std::pair<std::string, std::string>>{
                     {"pos", "fox"}, {"pos", "rain"}, {"Model", "m2"}, {"custom", "like"}}));
  std::map<std::string, int> counts;
  json info = l.get("/db/basic_info");
  // Keyed by name alone, which is enough because no two types share a name in this library.
  for (const auto& t : info["tags"]) counts[t["name"]] = t["count"];
  // Before the rewrite fox, sky and m1 each counted 2. Now fox keeps 2, since the new text has it
  // too, sky and m1 fall to 1 for b.png alone, and rain and m2 appear with 1.
  EXPECT_EQ(counts, (std::map<std::string, int>{
                        {"fox", 2}, {"sky", 1}, {"rain", 1}, {"m1", 1}, {"m2", 1}, {"like", 1}}));
}

// An index whose pictures an earlier build read: a migration asks for one reread, and the next
// plain update then derives every picture's tags anew (an old Sampler tag gives way to the
// normalised one), keeping the user's custom tags.
TEST(IndexTags, RereadRequestedByAMigrationRederivesTagsAndKeepsCustomOnes) {
  Library l;
  fs::path a =
      l.add("a.png", "fox\nSteps: 20, Sampler: k_euler_ancestral, Model: dir/m.safetensors", 60);
  l.update();
  long long like = l.tag("custom", "like");
  l.post("/db/toggle_custom_tag_to_img", {{"tag_id", like}, {"img_path", a}});
  {
    // What an earlier build stored for the same picture, and the request its migration leaves.
    index::Database db(l.server().data_dir() / "tolvane.db");
    // The first update has already stored the normalised name "Euler a", so the tag is renamed
    // back to the raw form to look like old data.
    db.exec(
        "UPDATE tag SET name = 'k_euler_ancestral' WHERE type = 'Sampler';"
        "INSERT INTO reread_request(id) VALUES (1);");
  }
  // Nothing has changed on disk since the last update, so the stored request is the only reason
  // for this one to read a.png again.
  l.update();
  EXPECT_EQ(l.tag("Sampler", "k_euler_ancestral"), -1);
  EXPECT_NE(l.tag("Sampler", "Euler a"), -1);
  // The folder and the extension of "dir/m.safetensors" are not part of the tag name.
  EXPECT_NE(l.tag("Model", "m"), -1);
  json tags = l.post("/db/get_image_tags", {{"paths", {a}}});
  std::set<std::string> names;
  for (const auto& t : tags.value(a.string(), json::array())) names.insert(t["name"]);
  EXPECT_EQ(names, (std::set<std::string>{"fox", "Euler a", "m", "like"}));
}

// ---- the three tag lists ----

TEST(IndexTagQuery, AndOrNotAndFolders) {
  Library l;
  l.add("a.png", "red, round\nSteps: 1");
  l.add("b.png", "red, square\nSteps: 1");
  l.add("c.png", "blue, round\nSteps: 1");
  l.add("sub/d.png", "red, round, big\nSteps: 1");
  l.add("sub/e.png", "green\nSteps: 1");
  l.add("subway/f.png", "red, round\nSteps: 1");
  l.update();
  long long red = l.tag("pos", "red"), round = l.tag("pos", "round"),
            square = l.tag("pos", "square"), blue = l.tag("pos", "blue"), big = l.tag("pos", "big"),
            green = l.tag("pos", "green");
  std::string sub = (l.lib() / "sub").string();

  struct Q {
    const char* label;
    json query;
    std::set<std::string> expected;
  };
  // An and_tags list needs all its tags, an or_tags list one of them, and both apply together:
  // "round" is on a, c, d and f, of which only c has blue and d has big, hence c and d. In
  // two_folders the second folder contains the first, and the answer is still the plain union. An
  // id that names no tag empties an and-search and is not an error.
  const Q queries[] = {
      {"and", {{"and_tags", {red, round}}}, {"a.png", "d.png", "f.png"}},
      {"and_not", {{"and_tags", {red}}, {"not_tags", {big, square}}}, {"a.png", "f.png"}},
      {"or_only", {{"or_tags", {square, blue}}}, {"b.png", "c.png"}},
      {"and_with_or", {{"and_tags", {round}}, {"or_tags", {blue, big}}}, {"c.png", "d.png"}},
      {"not_only", {{"not_tags", {red}}}, {"c.png", "e.png"}},
      {"folder_excludes_its_prefix_twin",
       {{"and_tags", {red}}, {"folder_paths", {sub}}},
       {"d.png"}},
      {"two_folders",
       {{"or_tags", {green, square}}, {"folder_paths", {sub, l.lib().string()}}},
       {"b.png", "e.png"}},
      {"unknown_tag", {{"and_tags", {red, 999999}}}, {}},
      {"nothing_given", json::object(), {"a.png", "b.png", "c.png", "d.png", "e.png", "f.png"}},
  };
  for (const auto& q : queries) {
    EXPECT_EQ(as_set(l.all_pages("/db/match_images_by_tags", q.query)), q.expected) << q.label;
  }
  // Tags are given by id; a name in the list is refused, and so is a cursor the server cannot
  // read, which must not pass for a first page.
  l.post("/db/match_images_by_tags", {{"and_tags", {"red"}}}, 400);
  l.post("/db/match_images_by_tags", {{"cursor", "not-a-cursor"}}, 400);
}

// ---- paging ----

TEST(IndexPaging, NewestFirstWithoutRepeatsOrGapsWhilePicturesArrive) {
  Library l;
  constexpr int kPictures = 230;  // two full pages and a part
  for (int i = 0; i < kPictures; ++i) {
    // Pairs share a modification time, so the id must break ties.
    l.add("p" + std::to_string(i) + ".png", "cat, n" + std::to_string(i) + "\nSteps: 1",
          1000 + i / 2);
  }
  l.update();
  // Looked up once before the loop: the id stays valid through the updates made between the pages.
  long long cat = l.tag("pos", "cat");

  std::vector<std::string> seen;
  std::string cursor;
  // No limit of its own: the loop ends when has_next turns false. That works although a picture is
  // added for each page, because the new ones sort before the cursor and never lengthen what is
  // left.
  for (int page = 0;; ++page) {
    json r = l.post("/db/match_images_by_tags", {{"and_tags", {cat}}, {"cursor", cursor}});
    // A page holds 100 entries at most, so the 230 pictures come as 100, 100 and 30.
    ASSERT_LE(r["files"].size(), 100u);
    for (const auto& f : r["files"]) seen.push_back(f["name"]);
    if (!r["cursor"]["has_next"].get<bool>()) break;
    cursor = r["cursor"]["next_cursor"];
    // Newer pictures arrive between pages: they belong before the cursor and must not shift it.
    l.add("new" + std::to_string(page) + ".png", "cat\nSteps: 1");
    l.update();
  }
  std::vector<std::string> expected;
  for (int i = 0; i < kPictures; ++i) expected.push_back("p" + std::to_string(i) + ".png");
  std::sort(expected.begin(), expected.end());
  // Sorted copies are compared and not sets, so a picture returned twice shows up as well as a
  // missing one, and so would any of the new pictures. The original order stays in seen for the
  // checks below.
  std::vector<std::string> sorted_seen = seen;
  std::sort(sorted_seen.begin(), sorted_seen.end());
  EXPECT_EQ(sorted_seen, expected);
  // Newest first: p0 is the youngest picture of the original set.
  EXPECT_TRUE(seen.front() == "p0.png" || seen.front() == "p1.png") << seen.front();
  // p228 and p229 both get the age 1000 + 114 = 1114 seconds, the greatest in the set, so either
  // may come last. In the same way p0 and p1 share the age 1000 at the front.
  EXPECT_TRUE(seen.back() == "p228.png" || seen.back() == "p229.png") << seen.back();
}

TEST(IndexPaging, HasNextIsExactAtAFullLastPage) {
  Library l;
  // Exactly two pages of 100. The last page is full, so its length alone does not tell whether
  // another follows.
  for (int i = 0; i < 200; ++i) l.add("q" + std::to_string(i) + ".png", "dog\nSteps: 1", i);
  l.update();
  json first = l.post("/db/search_by_substr", {{"surstr", "dog"}, {"regexp", ""}, {"cursor", ""}});
  ASSERT_TRUE(first["cursor"]["has_next"].get<bool>());
  json second =
      l.post("/db/search_by_substr",
             {{"surstr", "dog"}, {"regexp", ""}, {"cursor", first["cursor"]["next_cursor"]}});
  EXPECT_EQ(second["files"].size(), 100u);
  // A server that took every full page as a sign of more would answer true here and send the
  // client to an empty third page.
  EXPECT_FALSE(second["cursor"]["has_next"].get<bool>());
}

// ---- substring and regular expressions ----

TEST(IndexSearch, SubstringAndRegularExpression) {
  Library l;
  l.add("alpha.png", "A Lighthouse on a cliff, 100% real\nSteps: 20, Model: m");
  l.add("beta.png", "a duck\nNegative prompt: lighthouse\nSteps: 20");
  l.add("lighthouse_sketch.png", "");
  l.add("gamma.png", "x_y z\nSteps: 20");
  // A long run of one letter is the input on which the nested repetition of the pattern "(a+)+$b"
  // below becomes costly for a backtracking engine.
  l.add(std::string("aaaa.png"), std::string(3000, 'a') + "\nSteps: 20");
  l.update();
  // The empty regexp and the empty folder list are passed on purpose: both must mean the same as
  // leaving them out, that is, no pattern and no limit to a folder.
  auto substr = [&](const std::string& s) {
    return as_set(l.all_pages("/db/search_by_substr",
                              {{"surstr", s}, {"regexp", ""}, {"folder_paths", json::array()}}));
  };
  auto regexp = [&](const std::string& s) {
    return as_set(l.all_pages("/db/search_by_substr", {{"surstr", ""}, {"regexp", s}}));
  };
  // Case-insensitive, over generation text (negative prompt included) and the file name.
  EXPECT_EQ(substr("LIGHTHOUSE"),
            (std::set<std::string>{"alpha.png", "beta.png", "lighthouse_sketch.png"}));
  // Short patterns take the plain scan; LIKE's wildcards are plain text here.
  EXPECT_EQ(substr("du"), (std::set<std::string>{"beta.png"}));
  // Were % a wildcard, this would match every text with a 0 in it, "Steps: 20" included. Only
  // alpha.png has the two characters side by side, in "100%".
  EXPECT_EQ(substr("0%"), (std::set<std::string>{"alpha.png"}));
  EXPECT_EQ(substr("x_y"), (std::set<std::string>{"gamma.png"}));
  // As a wildcard pattern this would find "x_y z" in gamma.png, so the empty answer shows that %
  // is escaped.
  EXPECT_EQ(substr("x%y"), (std::set<std::string>{}));
  EXPECT_EQ(substr("").size(), 5u);
  // With (?m) the anchors stand for the ends of a line, so the pattern can match the prompt line
  // "a duck" although more lines follow it.
  EXPECT_EQ(regexp("(?m)^a (duck|goose)$"), (std::set<std::string>{"beta.png"}));
  // Without (?m) the $ stands for the end of the whole text, so this matches because the Model
  // field is the last thing in it.
  EXPECT_EQ(regexp("(?i)model: M$"), (std::set<std::string>{"alpha.png"}));
  EXPECT_EQ(regexp("_sketch\\.png$"), (std::set<std::string>{"lighthouse_sketch.png"}));

  // A pattern that backtracking engines take exponential time on answers at once.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(regexp("(a+)+$b"), (std::set<std::string>{}));
  // The limit is generous, so that a slow machine passes while exponential matching over 3000
  // letters would not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // The text index follows a changed picture and a renamed one.
  l.replace("beta.png", "a goose\nSteps: 20", -5);
  // The replacement is dated five seconds ahead, so its time differs from that of the first
  // beta.png, which was written only moments ago.
  l.update();
  EXPECT_EQ(substr("duck"), (std::set<std::string>{}));
  EXPECT_EQ(substr("goose"), (std::set<std::string>{"beta.png"}));
  fs::rename(l.lib() / "gamma.png", l.lib() / "renamed_delta.png");
  // The rename was made directly on disk, so the listeners are told by hand, as they would be
  // after a move made by the server. No update follows: the event alone must carry the new name
  // into the text index.
  for (auto* e : l.server().context().file_events) {
    e->moved(l.lib() / "gamma.png", l.lib() / "renamed_delta.png");
  }
  EXPECT_EQ(substr("d_delta"), (std::set<std::string>{"renamed_delta.png"}));
  // The old name must be gone as well, or a search would return a path that no longer exists. The
  // picture's own text, "x_y z", cannot match the word.
  EXPECT_EQ(substr("gamma"), (std::set<std::string>{}));

  // invalid input - must fail with RE2's own words
  auto r = l.server().post_json("/db/search_by_substr", {{"surstr", ""}, {"regexp", "(unclosed"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  // Part of the message RE2 gives for an unclosed group. The request goes through post_json here
  // and not through post, so that the detail of the answer can be read.
  EXPECT_NE(detail_of(r).find("missing )"), std::string::npos) << detail_of(r);
  // A valid expression, refused for its length of 5000 characters.
  l.post("/db/search_by_substr", {{"surstr", ""}, {"regexp", std::string(5000, 'a')}}, 400);
  // Short to write but huge once expanded: four nested repetitions ask for 100 * 100 * 100 * 100,
  // or 100 million, copies of the letter.
  l.post("/db/search_by_substr", {{"surstr", ""}, {"regexp", "((((a{100}){100}){100}){100})"}},
         400);
}

TEST(IndexSearch, LetterCaseOfEveryAlphabetScopeAndTotals) {
  Library l;
  // The texts are chosen so that each scope gives a different answer: "monochrome" is in the
  // negative prompt here and in the prompt of mono.png. "Über" has a capital here and a small
  // letter there, which does the same for the case option.
  l.add("umlaut.png", "Über den Wolken, CAFÉ au lait\nNegative prompt: monochrome\nSteps: 20");
  l.add("plain.png", "red fox in the snow\nNegative prompt: blurry\nSteps: 20");
  l.add("mono.png", "monochrome sketch, über\nSteps: 20");
  l.update();
  struct Row {
    const char* label;
    json query;
    std::set<std::string> found;
  };
  // The case rows work in pairs. The regex "^über" without case finds umlaut.png, whose text
  // starts with "Über". With case it finds nothing, since mono.png has the small letter but not at
  // the start.
  const Row rows[] = {
      {"non-ASCII letters fold", {{"surstr", "über"}}, {"umlaut.png", "mono.png"}},
      {"upper case query folds", {{"surstr", "ÜBER DEN"}}, {"umlaut.png"}},
      {"accented capitals", {{"surstr", "café"}}, {"umlaut.png"}},
      {"short non-ASCII pattern", {{"surstr", "ÜB"}}, {"umlaut.png", "mono.png"}},
      {"spaces around are ignored", {{"surstr", " red fox  "}}, {"plain.png"}},
      {"case option, substring", {{"surstr", "Über"}, {"case_sensitive", true}}, {"umlaut.png"}},
      {"case option, ASCII", {{"surstr", "RED"}, {"case_sensitive", true}}, {}},
      {"scope prompt", {{"surstr", "monochrome"}, {"search_in", "prompt"}}, {"mono.png"}},
      {"scope negative prompt",
       {{"surstr", "monochrome"}, {"search_in", "negative_prompt"}},
       {"umlaut.png"}},
      {"scope everything",
       {{"surstr", "monochrome"}, {"search_in", "everything"}},
       {"umlaut.png", "mono.png"}},
      {"regex without case", {{"regexp", "^über"}, {"case_sensitive", false}}, {"umlaut.png"}},
      {"regex with case", {{"regexp", "^über"}, {"case_sensitive", true}}, {}},
      {"regex in a scope", {{"regexp", "blur+y"}, {"search_in", "prompt"}}, {}},
  };
  for (const auto& row : rows) {
    json q = row.query;
    // emplace adds a key only where the row has none, so a row that sets surstr or regexp keeps
    // its own value.
    q.emplace("surstr", "");
    q.emplace("regexp", "");
    EXPECT_EQ(as_set(l.all_pages("/db/search_by_substr", q)), row.found) << row.label;
    // The same query is sent again for its total alone, which must agree with what paging through
    // the results found.
    q["count_only"] = true;
    EXPECT_EQ(l.post("/db/search_by_substr", q)["total"], row.found.size()) << row.label;
  }
  l.post("/db/search_by_substr", {{"surstr", "x"}, {"search_in", "title"}}, 400);
  // A whole prompt part between commas is one tag, so these two ids belong to one picture each and
  // the or-search counts 2.
  json either = {l.tag("pos", "red fox in the snow"), l.tag("pos", "monochrome sketch")};
  EXPECT_EQ(
      l.post("/db/match_images_by_tags", {{"or_tags", either}, {"count_only", true}})["total"], 2);
}

// ---- custom tags ----

TEST(IndexCustomTags, SurviveRebuildMoveAndCopyAndLeaveWithADelete) {
  Library l;
  fs::path a = l.add("a.png", "sunset, sea\nSteps: 1");
  fs::path b = l.add("b.png", "sunset, lonely\nSteps: 1");
  l.update();

  json star = l.post("/db/add_custom_tag", {{"tag_name", " star "}});
  EXPECT_EQ(star["type"], "custom");
  EXPECT_EQ(star["name"], "star");
  // Adding a name that exists hands back the tag already there, so a client can call this without
  // looking first.
  EXPECT_EQ(l.post("/db/add_custom_tag", {{"tag_name", "star"}})["id"], star["id"]);
  // The tag of that name whatever its type.
  EXPECT_EQ(l.post("/db/add_custom_tag", {{"tag_name", "sunset"}})["type"], "pos");
  l.post("/db/add_custom_tag", {{"tag_name", "  "}}, 400);
  json custom_names = json::array();
  json conf = l.get("/global_setting");
  for (const auto& t : conf["all_custom_tags"]) custom_names.push_back(t["name"]);
  // Holds custom tags only. The request for "sunset" above returned the prompt tag and created no
  // custom one, so it is missing here.
  EXPECT_EQ(custom_names, json({"like", "star"}));

  // Three toggles in a row: the first adds the tag, the second removes it, and the third, whose
  // answer is not checked, leaves it set for the rest of the test.
  long long like = l.tag("custom", "like");
  EXPECT_FALSE(
      l.post("/db/toggle_custom_tag_to_img", {{"tag_id", like}, {"img_path", a}})["is_remove"]);
  EXPECT_TRUE(
      l.post("/db/toggle_custom_tag_to_img", {{"tag_id", like}, {"img_path", a}})["is_remove"]);
  l.post("/db/toggle_custom_tag_to_img", {{"tag_id", like}, {"img_path", a}});
  l.post("/db/batch_update_image_tag",
         {{"tag_id", star["id"]}, {"img_paths", {a, b}}, {"action", "add"}});
  // A picture the index does not know cannot be tagged and answers 404, while a derived tag or an
  // unknown action is a bad request and answers 400.
  l.post("/db/toggle_custom_tag_to_img",
         {{"tag_id", like}, {"img_path", (l.lib() / "none.png").string()}}, 404);
  l.post("/db/toggle_custom_tag_to_img", {{"tag_id", l.tag("pos", "sea")}, {"img_path", a}}, 400);
  l.post("/db/batch_update_image_tag", {{"tag_id", like}, {"img_paths", {a}}, {"action", "flip"}},
         400);

  // Gives an empty set for a path the index does not know, which the test uses later to show that
  // the old path of a moved picture holds nothing.
  auto custom_of = [&](const fs::path& p) {
    std::set<std::string> names;
    json tags = l.post("/db/get_image_tags", {{"paths", {p}}});
    for (const auto& t : tags.value(p.string(), json::array())) {
      if (t["type"] == "custom") names.insert(t["name"]);
    }
    return names;
  };
  const std::set<std::string> both{"like", "star"};
  // An ASSERT, because everything below compares against this starting state.
  ASSERT_EQ(custom_of(a), both);
  // Custom tags in queries, alone and beside derived tags.
  auto match = [&](json q) {
    return as_set(l.all_pages("/db/match_images_by_tags", std::move(q)));
  };
  EXPECT_EQ(match({{"and_tags", {star["id"]}}}), (std::set<std::string>{"a.png", "b.png"}));
  EXPECT_EQ(match({{"and_tags", {star["id"], l.tag("pos", "sea")}}}),
            (std::set<std::string>{"a.png"}));
  EXPECT_EQ(match({{"and_tags", {star["id"]}}, {"not_tags", {like}}}),
            (std::set<std::string>{"b.png"}));
  EXPECT_EQ(match({{"or_tags", {like}}}), (std::set<std::string>{"a.png"}));

  // b leaves the disk behind the server's back; "lonely" stays listed (with no picture) until
  // a rebuild drops it, while the custom tags and a's assignments stay.
  fs::remove(b);
  l.update();
  // An update takes the picture away but leaves its tag row in place with no links; only a rebuild
  // clears out such derived tags.
  EXPECT_NE(l.tag("pos", "lonely"), -1);
  l.post("/db/rebuild_index", json::object());
  EXPECT_EQ(l.tag("pos", "lonely"), -1);
  EXPECT_NE(l.tag("pos", "sunset"), -1) << "a still carries it";
  EXPECT_EQ(custom_of(a), both);
  // Takes "like" off its only picture, so that the rebuild meets a custom tag with a count of
  // zero. It is put back after the check.
  l.post("/db/toggle_custom_tag_to_img", {{"tag_id", like}, {"img_path", a}});
  l.post("/db/rebuild_index", json::object());
  EXPECT_NE(l.tag("custom", "like"), -1) << "custom tags stay, whatever their count";
  l.post("/db/toggle_custom_tag_to_img", {{"tag_id", like}, {"img_path", a}});

  // Moved through the server: same tags at the new path; copied: the copy carries them.
  fs::path moved = l.lib() / "sub" / "a.png";
  l.post("/move_files",
         {{"file_paths", {a}}, {"dest", moved.parent_path()}, {"create_dest_folder", true}});
  // No update has run since the move, so the move itself must have carried the tags to the new
  // path and cleared the old one.
  EXPECT_EQ(custom_of(moved), both);
  EXPECT_TRUE(custom_of(a).empty());
  fs::path copy = l.lib() / "copies" / "a.png";
  l.post("/copy_files",
         {{"file_paths", {moved}}, {"dest", copy.parent_path()}, {"create_dest_folder", true}});
  EXPECT_EQ(custom_of(copy), both);
  l.update();
  EXPECT_EQ(custom_of(moved), both) << "the update after a move keeps the row";
  // The moved picture and its copy; b.png went with the earlier update.
  EXPECT_EQ(l.get("/db/basic_info")["img_count"], 2);

  // Deleted through the server: gone at once, counts follow.
  l.post("/delete_files", {{"file_paths", {copy}}});
  // Read without an update in between, so the delete itself must have lowered both the number of
  // pictures and the counts of their tags: "star" was on two pictures and is now on one.
  json info = l.get("/db/basic_info");
  EXPECT_EQ(info["img_count"], 1);
  for (const auto& t : info["tags"]) {
    if (t["name"] == "star") {
      EXPECT_EQ(t["count"], 1);
    }
  }

  // Removing a custom tag also takes it off the pictures that carry it and leaves their other tags
  // alone. A derived tag cannot be removed this way.
  l.post("/db/remove_custom_tag", {{"tag_id", star["id"]}});
  EXPECT_EQ(custom_of(moved), (std::set<std::string>{"like"}));
  l.post("/db/remove_custom_tag", {{"tag_id", l.tag("pos", "sea")}}, 400);
}

TEST(IndexCustomTags, LikeStaysAndIdsAreNeverReused) {
  Library l;
  long long like = l.tag("custom", "like");
  ASSERT_NE(like, -1);
  auto r = l.server().post_json("/db/remove_custom_tag", {{"tag_id", like}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  // The refusal names the tag, so that the user can tell why this one cannot go.
  EXPECT_NE(detail_of(r).find("like"), std::string::npos) << detail_of(r);
  EXPECT_EQ(l.tag("custom", "like"), like);

  // The newest tag deleted: the next one gets a new id, so an id a client still holds for the
  // deleted tag names nothing.
  long long first = l.post("/db/add_custom_tag", {{"tag_name", "draft"}})["id"];
  l.post("/db/remove_custom_tag", {{"tag_id", first}});
  long long second = l.post("/db/add_custom_tag", {{"tag_name", "keeper"}})["id"];
  EXPECT_GT(second, first);
  // An id that no longer names a tag finds nothing and is not an error, so a client with an old
  // list gets an empty page and not another tag's pictures.
  EXPECT_EQ(l.post("/db/match_images_by_tags", {{"and_tags", {first}}})["files"].size(), 0u);
}

// ---- pictures moved or copied outside the app ----

TEST(IndexIdentity, MovedPicturesKeepCustomTagsAndCopiesShowAsDuplicates) {
  Library l;
  // Every picture has a text of its own, so no two files are equal and each can be recognised by
  // its content after a move.
  fs::path renamed = l.add("a/renamed.png", "first picture\nSteps: 1");
  fs::path into_other = l.add("a/into_other.png", "second picture\nSteps: 1");
  fs::path whole = l.add("b/in_moved_folder.png", "third picture\nSteps: 1");
  fs::path replaced = l.add("a/replaced.png", "fourth picture\nSteps: 1");
  l.add("c/untagged.png", "fifth picture\nSteps: 1");
  l.update();
  long long star = l.post("/db/add_custom_tag", {{"tag_name", "star"}})["id"];
  l.post(
      "/db/batch_update_image_tag",
      {{"tag_id", star}, {"img_paths", {renamed, into_other, whole, replaced}}, {"action", "add"}});

  // Behind the server's back: a rename, a move to another folder, a whole folder moved, and
  // a picture deleted while a different one arrives.
  fs::create_directories(l.lib() / "d");
  fs::rename(renamed, l.lib() / "a" / "now_called.png");
  fs::rename(into_other, l.lib() / "d" / "into_other.png");
  fs::rename(l.lib() / "b", l.lib() / "e");
  fs::remove(replaced);
  // It lands in the folder from which replaced.png has just gone. A match by place alone would
  // hand it that picture's star, so it must not show up among the tagged ones.
  l.add("a/newcomer.png", "an unrelated picture\nSteps: 1");
  // One update meets all the changes together: the old paths gone and the new ones present.
  l.update();

  json stars = l.post("/db/match_images_by_tags", {{"and_tags", {star}}});
  std::set<std::string> paths;
  for (const auto& f : stars["files"]) paths.insert(f["fullpath"]);
  EXPECT_EQ(paths, (std::set<std::string>{(l.lib() / "a" / "now_called.png").string(),
                                          (l.lib() / "d" / "into_other.png").string(),
                                          (l.lib() / "e" / "in_moved_folder.png").string()}));
  // Five pictures at the start, one deleted and one added; the three that moved must not be
  // counted twice.
  EXPECT_EQ(l.get("/db/basic_info")["img_count"], 5);

  // A copy made with cp: one group of the two paths; a picture alone is in none.
  EXPECT_EQ(l.get("/db/duplicates")["groups"].size(), 0u);
  // The copy has another name and another folder, so only its content ties it to the original.
  fs::copy_file(l.lib() / "c" / "untagged.png", l.lib() / "d" / "copy.png");
  l.update();
  json dup = l.get("/db/duplicates");
  ASSERT_EQ(dup["groups"].size(), 1u) << dup.dump();
  std::set<std::string> group;
  for (const auto& f : dup["groups"][0]["files"]) group.insert(f["fullpath"]);
  EXPECT_EQ(group, (std::set<std::string>{(l.lib() / "c" / "untagged.png").string(),
                                          (l.lib() / "d" / "copy.png").string()}));
  // For a pair this is the size of one file, not the sum of the two.
  EXPECT_EQ(dup["groups"][0]["bytes"], fs::file_size(l.lib() / "d" / "copy.png"));
  EXPECT_FALSE(dup["truncated"].get<bool>());
}

// Tags whose count disagrees with their links, or whose links are missing from the index by
// tag while the tag says they are all there: both must stay empty whatever the writers did.
std::vector<std::string> tag_faults(const fs::path& data_dir) {
  // Opened as a reader beside the running server, so the check sees what is really stored and
  // changes nothing.
  index::Database db(data_dir / "tolvane.db", index::Database::Role::kReader);
  // Gives one line of text per faulty tag. The first condition compares the stored count with the
  // links that exist. The second applies only where the tag's by_tag is set, and then the links
  // marked by_tag must reach the count too. With count 3 and 3 links of which 2 are marked, the
  // tag is a fault if its own by_tag is set and none if it is not.
  auto st = db.prepare(
      "SELECT t.type || ':' || t.name || ' count ' || t.count || ' links ' || "
      "(SELECT count(*) FROM image_tag x WHERE x.tag_id = t.id) || ' by tag ' || "
      "(SELECT count(*) FROM image_tag x WHERE x.tag_id = t.id AND x.by_tag) FROM tag t "
      "WHERE t.count <> (SELECT count(*) FROM image_tag x WHERE x.tag_id = t.id) "
      "OR (t.by_tag AND t.count <> (SELECT count(*) FROM image_tag x WHERE x.tag_id = t.id "
      "AND x.by_tag))");
  std::vector<std::string> out;
  while (st.step()) out.emplace_back(st.text(0));
  // Empty when all is well. Otherwise a comparison with an empty list prints the faulty tags with
  // their numbers.
  return out;
}

TEST(IndexTagQuery, CountsAndTheIndexByTagStayExactThroughEveryWriter) {
  Library l;
  fs::path a = l.add("a.png", "fox, sky\nSteps: 1, Model: m1", 30);
  fs::path b = l.add("b.png", "fox, rain\nSteps: 1, Model: m1", 20);
  fs::path c = l.add("sub/c.png", "owl, sky\nSteps: 1, Model: m2", 10);
  // Enough links in one batch for the writer's many-links statement.
  std::string many;
  // Fifteen shared words plus one of its own for each of the 20 pictures make 16 * 20 = 320 prompt
  // words to link in one update.
  for (int i = 0; i < 15; ++i) many += "w" + std::to_string(i) + ", ";
  for (int i = 0; i < 20; ++i)
    l.add("bulk/" + std::to_string(i) + ".png", many + "p" + std::to_string(i), 40);
  l.update();
  long long like = l.tag("custom", "like");
  json star = l.post("/db/add_custom_tag", {{"tag_name", "star"}});
  l.post("/db/toggle_custom_tag_to_img", {{"tag_id", like}, {"img_path", a}});
  // Added to a and c, then taken from c again, so both directions of the batch call run and "star"
  // ends on a.png alone.
  l.post("/db/batch_update_image_tag",
         {{"tag_id", star["id"]}, {"img_paths", {a.string(), c.string()}}, {"action", "add"}});
  l.post("/db/batch_update_image_tag",
         {{"tag_id", star["id"]}, {"img_paths", {c.string()}}, {"action", "remove"}});
  // Trades every tag of b.png: fox, rain and m1 go, and owl, storm and m2 come. The old file is
  // dated 20 seconds back, so the new time differs.
  l.replace("b.png", "owl, storm\nSteps: 1, Model: m2");
  l.add("d.png", "fox, storm\nSteps: 1, Model: m1");
  l.update();
  l.post(
      "/copy_files",
      {{"file_paths", {a}}, {"dest", (l.lib() / "copies").string()}, {"create_dest_folder", true}});
  l.post(
      "/move_files",
      {{"file_paths", {c}}, {"dest", (l.lib() / "moved").string()}, {"create_dest_folder", true}});
  l.post("/delete_files", {{"file_paths", {(l.lib() / "d.png").string()}}});
  // Checked before any rebuild, since a rebuild recounts the tags and could cover up a count that
  // a single writer had left wrong.
  EXPECT_EQ(tag_faults(l.server().data_dir()), std::vector<std::string>{});

  auto by_tags = [&](std::vector<long long> all, std::vector<long long> none) {
    return as_set(l.all_pages("/db/match_images_by_tags",
                              {{"and_tags", all}, {"or_tags", json::array()}, {"not_tags", none}}));
  };
  long long fox = l.tag("pos", "fox"), owl = l.tag("pos", "owl"), storm = l.tag("pos", "storm");
  // The copy under copies/ carries fox as well but is also called a.png, so the set of names shows
  // one entry for both. b.png lost the tag and d.png was deleted.
  EXPECT_EQ(by_tags({fox}, {}), (std::set<std::string>{"a.png"}));
  EXPECT_EQ(as_set(l.all_pages("/db/match_images_by_tags",
                               {{"and_tags", {fox}}, {"or_tags", json::array()}})),
            (std::set<std::string>{"a.png"}));
  // owl is on b.png and on c.png, now under moved/, and b.png drops out because it also has storm.
  EXPECT_EQ(by_tags({owl}, {storm}), (std::set<std::string>{"c.png"}));
  EXPECT_EQ(by_tags({star["id"].get<long long>()}, {}), (std::set<std::string>{"a.png"}));
  EXPECT_EQ(by_tags({like}, {}), (std::set<std::string>{"a.png"}));

  l.post("/db/rebuild_index", json::object());
  EXPECT_EQ(tag_faults(l.server().data_dir()), std::vector<std::string>{});
}

// ---- the tag lists of the search view ----

TEST(IndexTagLists, BasicInfoListsTheMostUsedAndSearchFindsTheRest) {
  Library l;
  // 250 prompt tags on one picture; "w0" .. "w9" on a second one too, so they lead the list.
  std::string many, few;
  // The comma goes before each word but the first, so the text does not end in an empty part.
  for (int i = 0; i < 250; ++i) many += (i ? ", w" : "w") + std::to_string(i);
  for (int i = 0; i < 10; ++i) few += (i ? ", w" : "w") + std::to_string(i);
  l.add("many.png", many + ", 100%_sure\nSteps: 1");
  l.add("few.png", few + "\nSteps: 1");
  l.update();

  json info = l.get("/db/basic_info");
  std::map<std::string, int> listed;
  for (const auto& t : info["tags"]) ++listed[t["type"].get<std::string>()];
  // The picture has 251 prompt tags, the 250 words and "100%_sure", of which the list carries 200.
  // The total below still tells the full number, so the UI can know that there are more.
  EXPECT_EQ(listed["pos"], 200) << "the most used prompt tags only";
  EXPECT_EQ(listed["custom"], 1) << "custom tags are listed whole";
  EXPECT_EQ(info["tag_totals"]["pos"], 251);
  // The words w0 to w9 are on both pictures and so count 2, while every other tag counts 1 at
  // most.
  EXPECT_EQ(info["tags"][0]["count"], 2) << "most used first";

  auto names = [](const json& r) {
    std::vector<std::string> out;
    for (const auto& t : r["tags"]) out.push_back(t["name"]);
    return out;
  };
  // The query is in capitals and the tags are not, so letter case must not matter. It matches
  // anywhere the text fits: w24 itself and w240 to w249, 11 in all.
  json found = l.post("/db/search_tags", {{"query", "W24"}, {"type", "pos"}});
  EXPECT_EQ(as_set(names(found)),
            (std::set<std::string>{"w24", "w240", "w241", "w242", "w243", "w244", "w245", "w246",
                                   "w247", "w248", "w249"}));
  EXPECT_EQ(found["total"], 11);
  // The words used twice, w0 to w9, lead the order, so an offset of 3 skips w0, w1 and w2 and the
  // five that follow are w3 to w7. The total counts all 250 matches and not just the page.
  json page = l.post("/db/search_tags", {{"query", "w"}, {"limit", 5}, {"offset", 3}});
  EXPECT_EQ(names(page), (std::vector<std::string>{"w3", "w4", "w5", "w6", "w7"}));
  EXPECT_EQ(page["total"], 250);
  EXPECT_EQ(names(l.post("/db/search_tags", {{"query", "0%_"}})),
            std::vector<std::string>{"100%_sure"})
      << "% and _ are plain characters";
  // The word exists as a prompt tag only, so asking for it among the models must find nothing.
  EXPECT_EQ(l.post("/db/search_tags", {{"query", "w1"}, {"type", "Model"}})["total"], 0);

  // invalid input - must fail
  l.post("/db/search_tags", {{"limit", 1001}}, 400);
  l.post("/db/search_tags", {{"limit", -1}}, 400);
  l.post("/db/search_tags", {{"offset", -1}}, 400);
  l.post("/db/search_tags", {{"query", 5}}, 400);
}

// ---- expiry and added folders ----

TEST(IndexExpiry, TheAppsOwnFileOperationsLeaveTheIndexCurrent) {
  Library l;
  fs::path a = l.add("one/a.png", "first\nSteps: 1");
  l.add("one/deeper/b.png", "second\nSteps: 1");
  l.add("two/c.png", "third\nSteps: 1");
  EXPECT_TRUE(l.get("/db/basic_info")["last_update_ms"].is_null()) << "never updated";
  l.update();
  EXPECT_GT(l.get("/db/basic_info")["last_update_ms"].get<std::int64_t>(), 0);
  auto expired = [&] { return l.get("/db/expired_dirs")["dirs"]; };
  // Everything below compares against a current index, so the test stops here if the update has
  // left a folder expired.
  ASSERT_EQ(expired(), json::array());
  // The move changes the modification time of both folders. The server must take note of the new
  // times itself, or its own work would look like a change from outside.
  l.post("/move_files", {{"file_paths", {a}}, {"dest", l.lib() / "two"}});
  EXPECT_EQ(expired(), json::array()) << "after a move";
  // The path is a folder here, so the copy creates a folder inside two/ that the index has never
  // scanned, and that one must count as current too.
  l.post("/copy_files", {{"file_paths", {l.lib() / "one" / "deeper"}}, {"dest", l.lib() / "two"}});
  EXPECT_EQ(expired(), json::array()) << "after a folder copy";
  l.post("/delete_files", {{"file_paths", {l.lib() / "two" / "c.png"}}});
  EXPECT_EQ(expired(), json::array()) << "after a delete";
  // a.png in its new place, b.png and the copy of b.png; c.png is deleted. All of this is known
  // without a second update.
  EXPECT_EQ(l.get("/db/basic_info")["img_count"], 3);
  // A change from outside is still seen.
  l.add("one/new.png", "fourth\nSteps: 1");
  EXPECT_EQ(expired(), json({(l.lib() / "one").string()}));
}

TEST(IndexExpiry, NewFileAndAddedFolder) {
  Library l;
  l.add("old/a.png", "one\nSteps: 1");
  EXPECT_TRUE(l.get("/db/basic_info")["expired"].get<bool>()) << "a folder never scanned";
  l.update();
  EXPECT_FALSE(l.get("/db/expired_dirs")["expired"].get<bool>());

  l.add("old/b.png", "two\nSteps: 1");
  json e = l.get("/db/expired_dirs");
  EXPECT_TRUE(e["expired"].get<bool>());
  // Only the folder that holds the new file is named: adding a file changes the time of its own
  // folder and not that of the folder above.
  EXPECT_EQ(e["dirs"], json({(l.lib() / "old").string()}));
  l.update();
  EXPECT_FALSE(l.get("/db/expired_dirs")["expired"].get<bool>());
  EXPECT_EQ(l.get("/db/basic_info")["img_count"], 2);

  TempDir added;
  write_png(added.path() / "x.png", 2, 2, {{"parameters", "three\nSteps: 1"}});
  // The same object adds the folder, is expected back in the settings and later removes the
  // folder, so it must have exactly the keys the server reports for it.
  json folder = {{"path", added.path().string()}, {"type", "scanned"}};
  l.post("/db/extra_paths", folder);
  EXPECT_TRUE(l.get("/db/expired_dirs")["expired"].get<bool>());
  // The library itself comes from the command line, listed after the folders added here, and
  // cannot be removed through the API (it would stay).
  json cli_folder = {{"path", l.lib().string()}, {"type", "scanned"}, {"command_line", true}};
  // The added folder comes back without a command_line key, since a comparison of JSON objects
  // would fail on an extra one. Only the folder from the command line has it.
  EXPECT_EQ(l.get("/global_setting")["extra_paths"], json::array({folder, cli_folder}));
  auto refused =
      l.server().delete_json("/db/extra_paths", {{"path", l.lib().string()}, {"type", "scanned"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_NE(detail_of(refused).find("command line"), std::string::npos) << detail_of(refused);
  fs::path x = added.path() / "x.png";
  std::string listing =
      l.server().get("/files?folder_path=" + url_encode(added.path().string()))->body;
  EXPECT_NE(listing.find("\"is_under_scanned_path\":true"), std::string::npos) << listing;
  l.update();
  EXPECT_EQ(l.get("/db/basic_info")["img_count"], 3);

  // A "walk" folder is listed but not scanned; removing the scanned one drops its pictures.
  l.post("/db/extra_paths", {{"path", added.path().string()}, {"type", "walk"}});
  // The path is registered twice by now, as "scanned" and as "walk". The type in the body picks
  // the entry to remove, so the walk one stays.
  auto r = l.server().delete_json("/db/extra_paths", folder);
  ASSERT_TRUE(r && r->status == 200);
  // Taking a folder away also marks the index as expired, since its pictures remain in it until
  // the next update.
  EXPECT_TRUE(l.get("/db/expired_dirs")["expired"].get<bool>());
  l.update();
  EXPECT_EQ(l.get("/db/basic_info")["img_count"], 2);
  // The path is still registered as a walk folder, which must not count as scanned.
  EXPECT_FALSE(l.server().context().image_index.is_under_scanned_path(x));

  // invalid input - must fail
  l.post("/db/extra_paths", {{"path", (added.path() / "missing").string()}, {"type", "scanned"}},
         400);
  l.post("/db/extra_paths", {{"path", added.path().string()}, {"type", "other"}}, 400);
  l.post("/db/extra_paths", {{"path", "relative/dir"}, {"type", "scanned"}}, 400);
}

TEST(IndexUpdate, ChangedFoldersAreComparedPictureByPicture) {
  Library l;
  // The pictures start a minute old, so that those written again below have a clearly different
  // time.
  l.add("f/keep.png", "keep\nSteps: 1", 60);
  l.add("f/gone.png", "gone\nSteps: 1", 60);
  l.add("f/swap.png", "before\nSteps: 1", 60);
  fs::path inplace = l.add("other/inplace.png", "old text\nSteps: 1", 60);
  l.update();

  // One folder gains, loses and replaces a picture: its time changes, so each is found.
  l.add("f/new.png", "new\nSteps: 1");
  fs::remove(l.lib() / "f" / "gone.png");
  l.replace("f/swap.png", "after\nSteps: 1");
  // A picture rewritten in place leaves its folder's time alone: a plain update does not look.
  l.add("other/inplace.png", "new text\nSteps: 1");
  json e = l.get("/db/expired_dirs");
  // Writing over an existing file adds and removes no folder entry, so other/ keeps its time and
  // is not in the list.
  EXPECT_EQ(e["dirs"], json({(l.lib() / "f").string()}));
  l.update();
  auto names = [&](const std::string& word) {
    return as_set(l.all_pages("/db/search_by_substr", {{"surstr", word}}));
  };
  // Searching for the extension finds every picture by its file name, which makes this a check of
  // the whole content of the index.
  EXPECT_EQ(names(".png"),
            (std::set<std::string>{"keep.png", "new.png", "swap.png", "inplace.png"}));
  EXPECT_EQ(names("after"), (std::set<std::string>{"swap.png"}));
  EXPECT_TRUE(names("before").empty());
  // The index still holds the old text although the file has the new one: a plain update reads
  // only inside folders whose time has changed.
  EXPECT_EQ(names("old text"), (std::set<std::string>{"inplace.png"}));
  EXPECT_FALSE(l.get("/db/basic_info")["expired"].get<bool>());

  // The full check reads every picture again.
  l.post("/db/rebuild_index", json::object());
  EXPECT_EQ(names("new text"), (std::set<std::string>{"inplace.png"}));
  EXPECT_TRUE(names("old text").empty());
}

TEST(IndexUpdate, SimultaneousCallsShareOneRun) {
  Library l;
  for (int i = 0; i < 300; ++i)
    l.add("s/" + std::to_string(i) + ".png", "x, y" + std::to_string(i) + "\nSteps: 1");
  std::vector<std::thread> callers;
  // Atomic because the four threads add to it at the same time. They only count successes, and the
  // checks are made after the join.
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      auto r = l.server().post_json("/db/update_image_data", json::object());
      if (r && r->status == 200) ++ok;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok, 4);
  json info = l.get("/db/basic_info");
  EXPECT_EQ(info["img_count"], 300);
  for (const auto& t : info["tags"]) {
    if (t["name"] == "x") {
      // Runs that each added the same 300 pictures on their own would show here as a count above
      // 300.
      EXPECT_EQ(t["count"], 300);
    }
  }
  // All four calls have been answered by now, so no run may still be under way and the progress
  // must be back at rest.
  json p = l.get("/db/update_progress");
  EXPECT_FALSE(p["running"].get<bool>());
  EXPECT_EQ(p["phase"], "idle");
}

}  // namespace
}  // namespace tlv::server::testing
