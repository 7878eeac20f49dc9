// File-operation jobs over real HTTP: the trash (entry and .trashinfo where a file manager looks,
// caption taken along, undo bringing both back), progress and a cancel that keeps the done part
// whole, rename with caption and custom tag following, and the clash choices.
#include "ops/file_jobs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <set>
#include <thread>

#include "ops/tests/temp_tree.h"
#include "testkit/testkit.h"

namespace tlv::server::testing {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using ops::testing::TempTree;

// The trash of these tests: XDG_DATA_HOME pointed at a folder of the test, never the real home.
class PrivateTrash {
 public:
  // Remembers the old value and whether there was one, then points the variable at the test's
  // folder. The tests declare this object before their server, so the change is made before the
  // server starts and undone after it is gone; changing the environment while other threads read
  // it is not allowed.
  PrivateTrash() {
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied into a string, because the pointer from getenv may no longer be valid after the
    // setenv below.
    if (old != nullptr) saved_ = old;
    had_ = old != nullptr;
    ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  }
  // A variable that was not set is removed again and not set to "", which a reader of the
  // environment could tell apart.
  ~PrivateTrash() {
    if (had_) {
      ::setenv("XDG_DATA_HOME", saved_.c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }
  // The trashed files and folders lie here under their own names; the folder below holds one
  // .trashinfo record for each entry.
  fs::path files() const { return dir_.path() / "Trash/files"; }
  fs::path info() const { return dir_.path() / "Trash/info"; }

 private:
  TempDir dir_;
  std::string saved_;
  bool had_ = false;
};

// Uses EXPECT and not ASSERT, since ASSERT works only in functions that return nothing. Without an
// answer it returns null, and a body that is not JSON gives a discarded value instead of an
// exception. Starting a job is answered with 202, so those callers pass that status.
json post_ok(TestServer& server, const std::string& path, const json& body, int status = 200) {
  auto res = server.post_json(path, body);
  EXPECT_TRUE(res) << path;
  if (!res) return json();
  EXPECT_EQ(res->status, status) << path << ": " << res->body;
  return json::parse(res->body, nullptr, false);
}

// Polls the job until it is no longer running (the server answers each poll at once).
json wait_finished(TestServer& server, std::uint64_t id) {
  // An answer that is no object, or one without a state, ends the loop too, so an error from the
  // server is handed to the caller. There is no time limit: a job that stayed in "running" would
  // hold the test here.
  for (;;) {
    json s = json_of(server.get("/file_jobs/status?id=" + std::to_string(id)));
    if (!s.is_object() || s["state"] != "running") return s;
    std::this_thread::yield();
  }
}

json run_job(TestServer& server, const json& body) {
  json started = post_ok(server, "/file_jobs", body, 202);
  // If the start was refused there is no number under "id", and get() throws. The test then fails
  // here instead of polling for a job that does not exist.
  return wait_finished(server, started["id"].get<std::uint64_t>());
}

// The id is looked up by name because the database assigns it. Gives -1 if the tag is missing.
long long like_tag(TestServer& server) {
  json info = json_of(server.get("/db/basic_info"));
  for (const auto& tag : info["tags"]) {
    if (tag["type"] == "custom" && tag["name"] == "like") return tag["id"].get<long long>();
  }
  return -1;
}

// The answer is keyed by path. A path without an entry gives an empty set, and tags that are not
// custom, such as those read from the infotext, are left out.
std::set<std::string> custom_tags_of(TestServer& server, const fs::path& p) {
  std::set<std::string> names;
  json tags = post_ok(server, "/db/get_image_tags", {{"paths", {p}}});
  for (const auto& tag : tags.value(p.string(), json::array())) {
    if (tag["type"] == "custom") names.insert(tag["name"]);
  }
  return names;
}

TEST(FileJobs, TrashTakesTheCaptionAlongAndUndoBringsBothBack) {
  PrivateTrash trash;
  TestServer server;
  const fs::path t = server.tree();
  // Read before the job, to compare with what arrives in the trash.
  const std::string picture = TempTree::read_file(t / "a.png");
  const json body = {{"operation", "trash"}, {"file_paths", {t / "a.png", t / "b.jpg"}}};

  json count =
      post_ok(server, "/file_jobs",
              {{"dry_run", true}, {"operation", "trash"}, {"file_paths", body["file_paths"]}});
  // Two paths were sent but three files are counted, because a.txt is the caption of a.png and
  // goes with it. The dry run moves nothing, as the real job below still finds and counts the same
  // three.
  EXPECT_EQ(count["files"], 3);
  EXPECT_EQ(count["captions"], json({(t / "a.txt").generic_string()}));
  EXPECT_EQ(count["permanent"], json::array());

  json done = run_job(server, body);
  EXPECT_EQ(done["state"], "done") << done.dump();
  EXPECT_EQ(done["files_done"], 3);
  for (const char* name : {"a.png", "a.txt", "b.jpg"}) {
    EXPECT_FALSE(fs::exists(t / name)) << name;
    EXPECT_TRUE(fs::exists(trash.files() / name)) << name;
    std::string info = TempTree::read_file(trash.info() / (std::string(name) + ".trashinfo"));
    // rfind with position 0 looks only at the start of the text, so this checks the prefix. The
    // date itself is left open, as it changes with every run.
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + (t / name).string() + "\nDeletionDate=", 0), 0u)
        << info;
  }
  EXPECT_EQ(TempTree::read_file(trash.files() / "a.png"), picture);

  // A second picture of the same name gets a numbered entry rather than replacing the first.
  write_file(t / "a.png", "second");
  EXPECT_EQ(run_job(server, {{"operation", "trash"}, {"file_paths", {t / "a.png"}}})["state"],
            "done");
  // The name a.png is already taken in the trash, so the number goes in front of the extension,
  // starting at 2.
  EXPECT_EQ(TempTree::read_file(trash.files() / "a.2.png"), "second");

  // Undo reverses the last operation only: the second a.png comes back, then nothing is left.
  json undo = wait_finished(server, post_ok(server, "/file_jobs/undo", json::object(), 202)["id"]);
  EXPECT_EQ(undo["state"], "done");
  EXPECT_EQ(TempTree::read_file(t / "a.png"), "second");
  // The record has to go together with the entry; left behind, it would describe a file that is no
  // longer in the trash.
  EXPECT_FALSE(fs::exists(trash.info() / "a.2.png.trashinfo"));
  auto again = server.post_json("/file_jobs/undo", json::object());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 404);
}

TEST(FileJobs, TrashOfAFolderAndUndoLeaveTheTreeAsItWas) {
  PrivateTrash trash;
  TestServer server;
  const fs::path t = server.tree();
  // Taken before the job, so the comparison after the undo covers the whole tree and not just the
  // two paths that were sent.
  const auto tree_before = ops::testing::snapshot(t);
  EXPECT_EQ(
      run_job(server, {{"operation", "trash"}, {"file_paths", {t / "a.png", t / "sub"}}})["state"],
      "done");
  EXPECT_FALSE(fs::exists(t / "sub"));
  EXPECT_EQ(
      wait_finished(server, post_ok(server, "/file_jobs/undo", json::object(), 202)["id"])["state"],
      "done");
  EXPECT_EQ(ops::testing::snapshot(t), tree_before);
  // is_empty throws for a folder that does not exist, so this also shows that the trash folders
  // themselves remain.
  EXPECT_TRUE(fs::is_empty(trash.files()));
  EXPECT_TRUE(fs::is_empty(trash.info()));

  // The server's own files never go, whole folder or one by one.
  for (const json& body :
       {json{{"operation", "trash"}, {"file_paths", {server.data_dir()}}},
        json{{"operation", "move"}, {"file_paths", {server.data_dir()}}, {"dest", t / "empty"}}}) {
    auto refused = server.post_json("/file_jobs", body);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403) << refused->body;
  }
  // Renaming has an endpoint of its own, so it is checked apart from the jobs.
  auto rename = server.post_json("/rename_file", {{"path", server.data_dir()}, {"name", "x"}});
  ASSERT_TRUE(rename);
  EXPECT_EQ(rename->status, 403) << rename->body;
}

TEST(FileJobs, UndoOfATrashGivesBackTheCustomTags) {
  PrivateTrash trash;
  // Declared before the server, so the folder is still there while the server shuts down.
  TempDir lib;
  const fs::path t = lib.path();
  write_png(t / "a.png", 4, 4, {{"parameters", kSampleInfotext}});
  write_png(t / "set/b.png", 4, 4, {{"parameters", kSampleInfotext}});
  TestServer server([&](ServerOptions& o) { o.extra_paths = {t}; });
  // The pictures have to be in the index before a tag can be attached to them, so the update comes
  // before the tagging.
  post_ok(server, "/db/update_image_data", json::object());
  const long long like = like_tag(server);
  post_ok(server, "/db/batch_update_image_tag",
          {{"tag_id", like}, {"img_paths", {t / "a.png", t / "set/b.png"}}, {"action", "add"}});

  // One picture is trashed by its own path and the other inside its folder, so the tag of
  // set/b.png has to survive although that file was never named in the request.
  EXPECT_EQ(
      run_job(server, {{"operation", "trash"}, {"file_paths", {t / "a.png", t / "set"}}})["state"],
      "done");
  // No index update is requested in between: the job itself takes the pictures out of the index.
  EXPECT_EQ(json_of(server.get("/db/basic_info"))["img_count"], 0) << "the trash is not searched";
  EXPECT_EQ(
      wait_finished(server, post_ok(server, "/file_jobs/undo", json::object(), 202)["id"])["state"],
      "done");
  // Again without an index update, so the undo itself has to restore the tags.
  EXPECT_EQ(custom_tags_of(server, t / "a.png"), std::set<std::string>{"like"});
  EXPECT_EQ(custom_tags_of(server, t / "set/b.png"), std::set<std::string>{"like"});
}

TEST(FileJobs, CancelStopsAtAFileBoundaryAndKeepsTheDonePartWhole) {
  TestServer server;
  const fs::path t = server.tree();
  constexpr int kFiles = 2000;
  std::vector<fs::path> sources;
  for (int i = 0; i < kFiles; ++i) {
    sources.push_back(t / "many" / (std::to_string(i) + ".png"));
    // Length and letter both depend on the number, so a cut-off or mixed-up copy is noticed. File
    // 27, for example, is 1027 times the letter b.
    write_file(sources.back(), std::string(1000 + i, static_cast<char>('a' + i % 26)));
  }
  fs::create_directories(t / "copies");
  // Cancel from inside the batch when it reaches the 700th file: deterministic, no timing.
  ops::FileJobs& jobs = *server.context().file_jobs;
  // The hook is called from inside the batch with the index of the file it has reached. Indexes
  // start at 0, so at 700 the files 0 to 699 are done, which makes 700 copies.
  jobs.set_step_hook([&](std::uint64_t id, size_t index) {
    if (index == 700) jobs.cancel(id);
  });
  json status =
      run_job(server, {{"operation", "copy"}, {"file_paths", sources}, {"dest", t / "copies"}});
  // Taken out again because the hook refers to a local variable of this test.
  jobs.set_step_hook({});

  EXPECT_EQ(status["state"], "cancelled");
  // The total stays at what was asked for; a cancel does not lower it to the files that were done.
  EXPECT_EQ(status["files_total"], kFiles);
  EXPECT_EQ(status["files_done"], 700);
  EXPECT_EQ(status["done"].size(), 700u);
  size_t copies = 0;
  for (const auto& entry : fs::directory_iterator(t / "copies")) {
    ++copies;
    fs::path source = t / "many" / entry.path().filename();
    // Compares whole contents, so a copy broken off in the middle would fail here.
    EXPECT_EQ(TempTree::read_file(entry.path()), TempTree::read_file(source)) << entry.path();
  }
  EXPECT_EQ(copies, 700u) << "no partial or temporary file is left";
  std::uint64_t bytes = 0;
  for (int i = 0; i < 700; ++i) bytes += 1000 + i;
  // The sum of the first 700 sizes: 700 * 1000 + 699 * 700 / 2 = 944650. Part of a further file
  // would make it larger.
  EXPECT_EQ(status["bytes_done"], bytes);
}

TEST(FileJobs, ShutdownStopsARunningBatchWithItsDonePartWhole) {
  TestServer server;
  const fs::path t = server.tree();
  std::vector<fs::path> sources;
  for (int i = 0; i < 600; ++i) {
    sources.push_back(t / "many" / (std::to_string(i) + ".png"));
    write_file(sources.back(), std::string(500 + i, 'p'));
  }
  fs::create_directories(t / "copies");
  ops::FileJobs& jobs = *server.context().file_jobs;
  // The server is asked to stop while the batch is at its 300th file; the batch goes on only
  // once the stop has reached it.
  jobs.set_step_hook([&](std::uint64_t id, size_t index) {
    // Files 0 to 299 are done at this point, and the batch is held here until the cancel shows in
    // its status. That makes the count of exactly 300 below certain.
    if (index != 300) return;
    server.context().request_shutdown();
    while (!jobs.status(id)->cancelling) std::this_thread::yield();
  });
  // Started without waiting for the job to finish, since the server goes away during the batch and
  // could no longer answer the polls.
  post_ok(server, "/file_jobs",
          {{"operation", "copy"}, {"file_paths", sources}, {"dest", t / "copies"}}, 202);
  // The folders are looked at only after the server has stopped, when the batch can no longer
  // write to them.
  ASSERT_TRUE(server.wait_stopped());

  size_t copies = 0;
  for (const auto& entry : fs::directory_iterator(t / "copies")) {
    ++copies;
    EXPECT_EQ(TempTree::read_file(entry.path()),
              TempTree::read_file(t / "many" / entry.path().filename()));
  }
  EXPECT_EQ(copies, 300u);
  // A batch keeps its working files in this folder while it runs, and nothing may be left there
  // after a stop.
  EXPECT_TRUE(fs::is_empty(server.data_dir() / "file-jobs")) << "the batch ended in order";
}

TEST(FileJobs, RenameTakesCaptionAndCustomTagsAlong) {
  PrivateTrash trash;
  TempDir lib;
  const fs::path t = lib.path();
  write_png(t / "a.png", 4, 4, {{"parameters", kSampleInfotext}});
  write_file(t / "a.txt", "caption of a");
  // Takes up a name, so that the renames below have something to clash with.
  write_png(t / "taken.png", 4, 4);
  TestServer server([&](ServerOptions& o) { o.extra_paths = {t}; });
  post_ok(server, "/db/update_image_data", json::object());
  // The endpoint toggles, so it adds the tag here because the newly indexed picture does not have
  // it yet.
  post_ok(server, "/db/toggle_custom_tag_to_img",
          {{"tag_id", like_tag(server)}, {"img_path", t / "a.png"}});

  // No clash choice is sent; with a free name none is needed.
  json renamed = post_ok(server, "/rename_file", {{"path", t / "a.png"}, {"name", "b.png"}});
  EXPECT_EQ(renamed["path"], (t / "b.png").generic_string());
  EXPECT_EQ(renamed["caption"], (t / "b.txt").generic_string());
  EXPECT_EQ(TempTree::read_file(t / "b.txt"), "caption of a");
  EXPECT_FALSE(fs::exists(t / "a.png"));
  EXPECT_EQ(custom_tags_of(server, t / "b.png"), std::set<std::string>{"like"});

  // Only a taken name is a clash and gives 409. An empty name, one with a slash, "..", the
  // picture's present name and an unknown choice are bad requests. c.png is free, so in that row
  // the choice alone is the reason.
  struct Case {
    const char* name;
    const char* on_clash;
    int status;
  } refused[] = {
      {"taken.png", "fail", 409}, {"", "fail", 400},      {"x/y.png", "fail", 400},
      {"..", "fail", 400},        {"b.png", "fail", 400}, {"c.png", "overwrite", 400},
  };
  for (const Case& c : refused) {
    auto res = server.post_json(
        "/rename_file", {{"path", t / "b.png"}, {"name", c.name}, {"on_clash", c.on_clash}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.name << " " << res->body;
  }
  // None of the refused requests may have moved the picture.
  EXPECT_TRUE(fs::exists(t / "b.png"));

  // Keep both numbers the new name, the caption with it.
  renamed = post_ok(server, "/rename_file",
                    {{"path", t / "b.png"}, {"name", "taken.png"}, {"on_clash", "keep_both"}});
  // Here the number goes in brackets before the extension, unlike the a.2.png of the trash. The
  // caption takes the same stem, "taken (2)", so the pair still belongs together.
  EXPECT_EQ(renamed["path"], (t / "taken (2).png").generic_string());
  EXPECT_TRUE(fs::exists(t / "taken (2).txt"));
  EXPECT_EQ(custom_tags_of(server, t / "taken (2).png"), std::set<std::string>{"like"});

  // Undo puts the last rename back, tags and caption included.
  EXPECT_EQ(
      wait_finished(server, post_ok(server, "/file_jobs/undo", json::object(), 202)["id"])["state"],
      "done");
  // The picture returns to b.png and not to a.png, because just the second rename is reversed.
  EXPECT_TRUE(fs::exists(t / "b.png"));
  EXPECT_TRUE(fs::exists(t / "b.txt"));
  EXPECT_EQ(custom_tags_of(server, t / "b.png"), std::set<std::string>{"like"});
}

TEST(FileJobs, ClashChoices) {
  PrivateTrash trash;
  // With "skip" the old file stays and the new one is not moved. With "keep_both" the moved
  // caption becomes "a (2).txt" although a.txt is free, since it has to match its picture. With
  // "replace" the old file goes to the trash and is not lost.
  struct Case {
    const char* on_clash;
    std::map<std::string, std::string> dest_after;  // name -> content in the destination
    bool source_left;
    bool old_in_trash;
  } cases[] = {
      {"skip", {{"a.png", "old"}}, true, false},
      {"keep_both",
       {{"a.png", "old"}, {"a (2).png", "new"}, {"a (2).txt", "caption"}},
       false,
       false},
      {"replace", {{"a.png", "new"}, {"a.txt", "caption"}}, false, true},
  };
  for (const Case& c : cases) {
    // Each choice starts with a new server and tree, while the trash is shared by the cases.
    TestServer server;
    const fs::path t = server.tree();
    write_file(t / "src/a.png", "new");
    write_file(t / "src/a.txt", "caption");
    write_file(t / "dst/a.png", "old");
    auto refused = server.post_json(
        "/file_jobs",
        {{"operation", "move"}, {"file_paths", {t / "src/a.png"}}, {"dest", t / "dst"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 409) << "without a choice a clash is refused";
    json count = post_ok(server, "/file_jobs",
                         {{"dry_run", true},
                          {"operation", "move"},
                          {"file_paths", {t / "src/a.png"}},
                          {"dest", t / "dst"}});
    // A dry run reports the clash by its source path and does not answer 409, so a client can ask
    // for a choice before it starts the job.
    EXPECT_EQ(count["clashes"], json({(t / "src/a.png").generic_string()}));

    json status = run_job(server, {{"operation", "move"},
                                   {"file_paths", {t / "src/a.png"}},
                                   {"dest", t / "dst"},
                                   {"on_clash", c.on_clash}});
    EXPECT_EQ(status["state"], "done") << c.on_clash << status.dump();
    // The whole folder is read into a map, so an unexpected extra file fails the comparison as
    // surely as a missing one.
    std::map<std::string, std::string> dest_after;
    for (const auto& e : fs::directory_iterator(t / "dst")) {
      dest_after[e.path().filename().string()] = TempTree::read_file(e.path());
    }
    EXPECT_EQ(dest_after, c.dest_after) << c.on_clash;
    EXPECT_EQ(fs::exists(t / "src/a.png"), c.source_left) << c.on_clash;
    EXPECT_EQ(fs::exists(trash.files() / "a.png"), c.old_in_trash) << c.on_clash;
    if (c.old_in_trash) {
      EXPECT_EQ(TempTree::read_file(trash.files() / "a.png"), "old");
      // Undo moves the new one back and the old one out of the trash into its place.
      wait_finished(server, post_ok(server, "/file_jobs/undo", json::object(), 202)["id"]);
      EXPECT_EQ(TempTree::read_file(t / "dst/a.png"), "old");
      EXPECT_EQ(TempTree::read_file(t / "src/a.png"), "new");
      EXPECT_EQ(TempTree::read_file(t / "src/a.txt"), "caption");
    }
  }
}

}  // namespace
}  // namespace tlv::server::testing
