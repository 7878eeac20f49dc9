// Plan, then run as a whole batch (FileJobs::run_whole), of move, copy, delete and make-folder on
// real temporary trees: what is refused (and that a refusal leaves the disk untouched), captions
// following pictures, reversal of a failure part way, and moves across two file systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "common/errors.h"
#include "ops/file_jobs.h"
#include "ops/file_plan.h"
#include "ops/fs_copy.h"
#include "ops/make_folders.h"
#include "ops/tests/temp_tree.h"

namespace tlv::server::ops {
namespace {
namespace fs = std::filesystem;
using testing::other_file_system;
using testing::TempTree;

using enum ErrorKind;

struct Failure {
  std::optional<ErrorKind> kind;  // nothing: no ApiError was thrown
  std::string detail;
};

Failure failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const ApiError& e) {
    return {e.kind(), e.detail().get<std::string>()};
  }
  return {};
}

// The batches of these tests, with their journals outside every tree a test looks at.
FileJobs& jobs() {
  static TempTree journals;
  static FileJobs runner(journals.root(), {});
  return runner;
}

void apply_transfer(Transfer kind, const Plan& plan) {
  jobs().run_whole(
      job_from_plan(kind == Transfer::kMove ? JobKind::kMove : JobKind::kCopy, "transfer", plan));
}

void transfer(Transfer kind, const std::vector<fs::path>& sources, const fs::path& dest,
              bool create_dest = false) {
  apply_transfer(kind, plan_transfer(kind, sources, dest, create_dest));
}

std::vector<fs::path> deleted_by(const std::vector<fs::path>& sources) {
  JobStatus status = jobs().run(job_from_plan(JobKind::kDelete, "delete", plan_delete(sources)));
  if (status.state == JobState::kFailed) throw ApiError(status.error_kind, status.error);
  std::vector<fs::path> gone;
  for (const JobStep& step : status.done) gone.push_back(step.from);
  return gone;
}

TEST(FileOps, RefusedTransfersNameTheProblemAndChangeNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> sources;  // relative to the tree
    std::string dest;
    bool create_dest;
    ErrorKind kind;
    std::vector<std::string> named;  // must all appear in the detail
  };
  const std::vector<Case> cases = {
      {"taken name", {"a/one.png", "a/two.png"}, "b", false, kConflict, {"b/one.png"}},
      {"every clash at once",
       {"a/one.png", "a/two.png", "a/three.txt"},
       "b",
       false,
       kConflict,
       {"b/one.png", "b/three.txt"}},
      {"two sources of one name", {"a/two.png", "c/two.png"}, "b", false, kConflict, {"b/two.png"}},
      {"caption's name taken", {"a/cap.png"}, "b", false, kConflict, {"b/cap.txt"}},
      {"already in the folder", {"a/two.png"}, "a", false, kConflict, {"a/two.png"}},
      {"missing sources",
       {"a/gone.png", "a/two.png", "a/lost.png"},
       "b",
       false,
       kNotFound,
       {"a/gone.png", "a/lost.png"}},
      {"missing destination", {"a/two.png"}, "nowhere", false, kNotFound, {"nowhere"}},
      {"destination is a file", {"a/two.png"}, "a/two.png", true, kBadRequest, {"a/two.png"}},
      {"folder into itself", {"a"}, "a/sub", false, kBadRequest, {"a"}},
      {"root of the file system", {"a/one.png", "/"}, "b", false, kBadRequest, {""}},
  };
  for (Transfer kind : {Transfer::kMove, Transfer::kCopy}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      TempTree tree;
      for (const char* f : {"a/one.png", "a/two.png", "a/three.txt", "a/cap.png", "a/cap.txt",
                            "c/two.png", "b/one.png", "b/three.txt", "b/cap.txt"}) {
        tree.write(f, f);
      }
      tree.folder("a/sub");
      auto before = tree.snapshot();
      std::vector<fs::path> sources;
      for (const auto& s : c.sources) sources.push_back(tree / s);

      Failure f = failure_of([&] { transfer(kind, sources, tree / c.dest, c.create_dest); });
      EXPECT_EQ(f.kind, c.kind) << f.detail;
      for (const auto& name : c.named) {
        EXPECT_NE(f.detail.find("/" + name), std::string::npos) << f.detail;
      }
      EXPECT_EQ(tree.snapshot(), before);
    }
  }
}

TEST(FileOps, CaptionTravelsWithItsPicture) {
  TempTree tree;
  tree.write("a/pic.PNG", "png");
  tree.write("a/pic.txt", "caption");
  tree.write("a/doc.md", "md");
  tree.write("a/doc.txt", "not a caption");
  tree.folder("b");
  tree.folder("c");

  transfer(Transfer::kCopy, {tree / "a/pic.PNG"}, tree / "c");
  transfer(Transfer::kMove, {tree / "a/pic.PNG", tree / "a/doc.md"}, tree / "b");
  EXPECT_EQ(TempTree::read_file(tree / "b/pic.txt"), "caption");
  EXPECT_EQ(TempTree::read_file(tree / "c/pic.txt"), "caption");
  EXPECT_FALSE(fs::exists(tree / "a/pic.txt"));
  EXPECT_TRUE(fs::exists(tree / "a/doc.txt"));  // only pictures have captions

  std::vector<fs::path> gone = deleted_by({tree / "b/pic.PNG"});
  EXPECT_EQ(gone, (std::vector<fs::path>{tree / "b/pic.PNG", tree / "b/pic.txt"}));
  EXPECT_FALSE(fs::exists(tree / "b/pic.txt"));
}

TEST(FileOps, CreatesMissingDestinationWhenAsked) {
  TempTree tree;
  tree.write("a/one.png");
  // A path listed twice is one source, not a clash with itself.
  transfer(Transfer::kMove, {tree / "a/one.png", tree / "a/one.png"}, tree / "new/deeper", true);
  EXPECT_TRUE(fs::exists(tree / "new/deeper/one.png"));
}

TEST(FileOps, FailurePartWayUndoesWhatWasDone) {
  TempTree tree;
  tree.write("a/first.png", "1");
  tree.write("a/first.txt", "caption");
  tree.write("a/dir/inner.png", "2");
  ASSERT_EQ(::mkfifo((tree / "a/dir/pipe").c_str(), 0600), 0);
  tree.folder("b");
  auto before = tree.snapshot();

  // The pipe inside the folder is found only while copying, after first.png is already done.
  Failure f = failure_of([&] {
    transfer(Transfer::kCopy, {tree / "a/first.png", tree / "a/dir"}, tree / "b");
  });
  EXPECT_EQ(f.kind, kBadRequest) << f.detail;
  EXPECT_EQ(tree.snapshot(), before);

  // A name taken between the check and the move: the renames already done are put back.
  Plan plan =
      plan_transfer(Transfer::kMove, {tree / "a/first.png", tree / "a/dir"}, tree / "b", false);
  tree.write("b/dir", "arrived meanwhile");
  before = tree.snapshot();
  f = failure_of([&] { apply_transfer(Transfer::kMove, plan); });
  EXPECT_EQ(f.kind, kConflict) << f.detail;
  EXPECT_EQ(tree.snapshot(), before);
}

TEST(FileOps, MoveAcrossFileSystemsCopiesFlushesThenRemoves) {
  TempTree tree;
  fs::path other = other_file_system(tree.root());
  if (other.empty()) GTEST_SKIP() << "no second file system (tmpfs at /dev/shm) on this machine";
  TempTree far(other);

  tree.write("a/pic.png", std::string(3 << 20, 'p'));  // more than one copy chunk
  tree.write("a/pic.txt", "caption");
  tree.write("a/set/x.png", "x");
  fs::create_symlink("x.png", tree / "a/set/link.png");
  const std::array<timespec, 2> times{timespec{1000, 0}, timespec{1600000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (tree / "a/pic.png").c_str(), times.data(), 0), 0);
  auto moved = tree.snapshot();

  transfer(Transfer::kMove, {tree / "a/pic.png", tree / "a/set"}, far.root());
  EXPECT_EQ(far.snapshot(), (std::map<std::string, std::string>{{"pic.png", moved["a/pic.png"]},
                                                                {"pic.txt", "caption"},
                                                                {"set", "<dir>"},
                                                                {"set/x.png", "x"},
                                                                {"set/link.png", "-> x.png"}}));
  struct stat st {};
  ASSERT_EQ(::stat((far / "pic.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(tree.snapshot(), (std::map<std::string, std::string>{{"a", "<dir>"}}));

  // And a failure part way across file systems leaves both sides as they were.
  tree.write("b/keep.png", "k");
  tree.write("b/bad/inner.png", "i");
  ASSERT_EQ(::mkfifo((tree / "b/bad/pipe").c_str(), 0600), 0);
  auto here = tree.snapshot();
  auto there = far.snapshot();
  Failure f = failure_of([&] {
    transfer(Transfer::kMove, {tree / "b/keep.png", tree / "b/bad"}, far.root());
  });
  EXPECT_EQ(f.kind, kBadRequest) << f.detail;
  EXPECT_EQ(tree.snapshot(), here);
  EXPECT_EQ(far.snapshot(), there);
}

TEST(FileOps, DeleteChecksEverythingFirst) {
  TempTree tree;
  tree.write("a/one.png");
  tree.write("a/sub/two.png");
  auto before = tree.snapshot();
  Failure f = failure_of([&] { deleted_by({tree / "a/one.png", tree / "a/missing.png"}); });
  EXPECT_EQ(f.kind, kNotFound);
  EXPECT_NE(f.detail.find("missing.png"), std::string::npos);
  EXPECT_EQ(tree.snapshot(), before);

  EXPECT_EQ(failure_of([&] { deleted_by({tree / "a/one.png", "/"}); }).kind, kBadRequest);
  EXPECT_EQ(tree.snapshot(), before);

  // A file inside a listed folder goes with the folder, whichever is listed first; a trailing
  // separator names the same folder.
  EXPECT_EQ(deleted_by({tree / "a/sub/two.png", tree / "a/"}), std::vector<fs::path>{tree / "a"});
  EXPECT_FALSE(fs::exists(tree / "a"));
}

TEST(FileOps, MakeFolders) {
  TempTree tree;
  tree.write("file");
  make_folders(tree / "x/y/z");
  EXPECT_TRUE(fs::is_directory(tree / "x/y/z"));

  auto before = tree.snapshot();
  EXPECT_EQ(failure_of([&] { make_folders(tree / "x/y"); }).kind, kConflict);
  EXPECT_EQ(failure_of([&] { make_folders(tree / "x/new/file/below"); }).kind, std::nullopt);
  EXPECT_EQ(failure_of([&] { make_folders(tree / "file/below"); }).kind, kConflict);
  before["x/new"] = "<dir>";
  before["x/new/file"] = "<dir>";
  before["x/new/file/below"] = "<dir>";
  EXPECT_EQ(tree.snapshot(), before);
}

// Paths already normal are taken as they are; anything else is normalised first.
TEST(FileOps, EntryPathsAreNormalised) {
  struct Case {
    const char* given;
    const char* entry;
  } cases[] = {
      {"/a/b.png", "/a/b.png"}, {"/a/b/", "/a/b"},    {"/a//b", "/a/b"},
      {"/a/./b", "/a/b"},       {"/a/b/.", "/a/b"},   {"/a/c/../b", "/a/b"},
      {"/a/b/..", "/a"},        {"/a/..b", "/a/..b"}, {"/.a/b.", "/.a/b."},
  };
  for (const auto& c : cases) EXPECT_EQ(entry_path(c.given).native(), c.entry) << c.given;
  EXPECT_EQ(failure_of([] { entry_path("/"); }).kind, kBadRequest);
  EXPECT_EQ(failure_of([] { entry_path("/a/.."); }).kind, kBadRequest);
}

// Renames and unlinks go through descriptors of their folders: a folder renamed part way must
// not be followed to its new place by a later path that named it at the old one.
TEST(FileOps, OpenFoldersForgetWhatWasRenamed) {
  TempTree tree;
  const fs::path a = tree.root() / "a";
  fs::create_directories(a);
  std::ofstream(a / "f.png") << "f";
  std::ofstream(a / "g.png") << "g";
  OpenFolders folders;
  std::error_code ec;
  remove_entry(a / "f.png", ec, &folders);
  EXPECT_FALSE(ec);
  EXPECT_FALSE(fs::exists(a / "f.png"));
  ASSERT_TRUE(rename_exclusive(a, tree.root() / "b", &folders));
  remove_entry(a / "g.png", ec, &folders);  // gone with its folder: nothing to remove
  EXPECT_THROW(rename_exclusive(a / "g.png", tree.root() / "g.png", &folders), ApiError);
  EXPECT_TRUE(fs::exists(tree.root() / "b" / "g.png"));
  EXPECT_FALSE(fs::exists(tree.root() / "g.png"));
}

TEST(FileOps, NamesInMessagesAreCutShort) {
  std::vector<fs::path> many;
  for (int i = 0; i < 25; ++i) many.push_back("/f" + std::to_string(i));
  EXPECT_EQ(name_paths({"/a"}), "/a");
  EXPECT_EQ(name_paths({"/a", "/b", "/c"}), "/a, /b and /c");
  EXPECT_EQ(name_paths(many), "/f0, /f1, /f2, /f3, /f4, /f5, /f6, /f7, /f8, /f9 and 15 more");
}

}  // namespace
}  // namespace tlv::server::ops
