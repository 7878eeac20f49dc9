// A move of 6,000 pictures killed with SIGKILL half-way, on one file system and across two: the
// next start settles the batch's journal, and every picture is then whole in exactly one place
// with every custom tag it had.
#include <gtest/gtest.h>

#include <map>

#include "ops/tests/temp_tree.h"
#include "testkit/testkit.h"

namespace tlv::server::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kPictures = 6000;
constexpr int kTaggedEvery = 20;  // 300 custom-tag assignments
// The kill comes once this many are done: well inside the batch, past several chunks.
constexpr size_t kKillAfter = 2000;

// Paced so that the polls see the batch under way; what the kill interrupts is the same work
// either way.
std::map<std::string, std::string> pacing(bool paced) {
  if (!paced) return {};
  return {{"TLV_FILE_JOB_STEP_PAUSE_MS", "1"}};
}

json call(const KillableServer& server, const std::string& path, const json& body = nullptr) {
  auto r = body.is_null() ? server.get(path) : server.post_json(path, body);
  EXPECT_TRUE(r && r->status < 300) << path << " " << (r ? r->body : "no answer");
  return json_of(r);
}

long long like_tag(const KillableServer& server) {
  json info = call(server, "/db/basic_info");
  for (const auto& tag : info["tags"]) {
    if (tag["type"] == "custom" && tag["name"] == "like") return tag["id"].get<long long>();
  }
  return -1;
}

void kill_in_the_middle_of_a_move(const fs::path& src, const fs::path& dst) {
  TempDir root;
  std::map<std::string, std::string> contents;  // name -> bytes
  std::vector<fs::path> sources;
  json tagged = json::array();
  for (int i = 0; i < kPictures; ++i) {
    fs::path p = src / (std::string("p") + std::to_string(i) + ".png");
    write_png(p, 2, 2, {{"parameters", "picture " + std::to_string(i)}});
    contents[p.filename().string()] = ops::testing::TempTree::read_file(p);
    sources.push_back(p);
    if (i % kTaggedEvery == 0) tagged.push_back(p.string());
  }
  fs::create_directories(dst);
  const fs::path data = root.path() / "data";

  size_t done_at_kill = 0;
  {
    KillableServer first(data, {src, dst}, pacing(true));
    ASSERT_NE(first.port(), 0);
    call(first, "/db/update_image_data", json::object());
    call(first, "/db/batch_update_image_tag",
         {{"tag_id", like_tag(first)}, {"img_paths", tagged}, {"action", "add"}});
    json started =
        call(first, "/file_jobs", {{"operation", "move"}, {"file_paths", sources}, {"dest", dst}});
    const std::string status_path =
        "/file_jobs/status?id=" + std::to_string(started.value("id", 0));
    for (;;) {
      json s = call(first, status_path);
      if (!s.is_object() || s["state"] != "running") break;
      done_at_kill = s["files_done"];
      if (done_at_kill >= kKillAfter) break;
    }
    first.kill_now();
  }
  ASSERT_GE(done_at_kill, kKillAfter);
  ASSERT_LT(done_at_kill, static_cast<size_t>(kPictures)) << "the batch ended before the kill";

  KillableServer second(data, {src, dst});
  ASSERT_NE(second.port(), 0);
  EXPECT_TRUE(fs::is_empty(data / "file-jobs")) << "the journal was settled";

  // Every picture whole in exactly one of the two folders, nothing else anywhere.
  std::vector<fs::path> now;
  size_t moved = 0;
  for (const auto& [name, bytes] : contents) {
    bool here = fs::exists(src / name), there = fs::exists(dst / name);
    EXPECT_NE(here, there) << name;
    fs::path at = there ? dst / name : src / name;
    EXPECT_EQ(ops::testing::TempTree::read_file(at), bytes) << at;
    now.push_back(at);
    moved += there ? 1 : 0;
  }
  size_t entries = 0;
  for (const fs::path& folder : {src, dst}) {
    for (const auto& e : fs::directory_iterator(folder)) {
      EXPECT_EQ(contents.count(e.path().filename().string()), 1u) << e.path();
      ++entries;
    }
  }
  EXPECT_EQ(entries, static_cast<size_t>(kPictures));
  // The progress counts a copy once written, before it is renamed into place: the settled part
  // may be a chunk behind what the last poll read.
  EXPECT_GT(moved, 0u);

  // Every custom tag on the picture it was given to, before and after an update.
  for (bool updated : {false, true}) {
    if (updated) call(second, "/db/update_image_data", json::object());
    json tags = call(second, "/db/get_image_tags", {{"paths", now}});
    size_t likes = 0;
    for (const fs::path& p : now) {
      int i = std::stoi(p.stem().string().substr(1));
      bool liked = false;
      for (const auto& tag : tags.value(p.string(), json::array())) {
        liked = liked || (tag["type"] == "custom" && tag["name"] == "like");
      }
      EXPECT_EQ(liked, i % kTaggedEvery == 0) << p << (updated ? " after the update" : "");
      likes += liked ? 1 : 0;
    }
    EXPECT_EQ(likes, static_cast<size_t>(kPictures / kTaggedEvery));
  }
}

TEST(FileOpsKill, MoveOnOneFileSystemKilledHalfWay) {
  TempDir lib;
  kill_in_the_middle_of_a_move(lib.path() / "src", lib.path() / "dst");
}

TEST(FileOpsKill, MoveAcrossFileSystemsKilledHalfWay) {
  TempDir lib;
  fs::path other = ops::testing::other_file_system(lib.path());
  if (other.empty()) GTEST_SKIP() << "no tmpfs at /dev/shm on another file system";
  ops::testing::TempTree far(other);
  kill_in_the_middle_of_a_move(lib.path() / "src", far.root() / "dst");
}

}  // namespace
}  // namespace tlv::server::testing
