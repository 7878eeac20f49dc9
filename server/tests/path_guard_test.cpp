// PathGuard on a real folder tree: what access control admits, how links and "..", prefixes
// and not-yet-existing paths are judged, and the server's own files refused in every mode.
#include "fs/path_guard.h"

#include <gtest/gtest.h>

#include "http/errors.h"
#include "testkit/testkit.h"

namespace tlv::server::testing {
namespace {

namespace fs = std::filesystem;

int status_of(const PathGuard& guard, const std::string& path) {
  try {
    guard.check(path);
    return 200;
  } catch (const ApiError& e) {
    return http_status(e.kind());
  }
}

class PathGuardTree : public ::testing::Test {
 protected:
  PathGuardTree() {
    write_file(root() / "allowed" / "a.png", "x");
    fs::create_directories(root() / "allowed" / "sub");
    write_file(root() / "allowedX" / "x.png", "x");
    write_file(root() / "outside" / "secret.png", "x");
    write_file(root() / "data" / ".env", "TLV_SECRET_KEY=k");
    write_file(root() / "data" / "tolvane.db", "");
    fs::create_symlink(root() / "outside" / "secret.png", root() / "allowed" / "out.png");
    fs::create_symlink(root() / "outside", root() / "allowed" / "outdir");
    fs::create_symlink(root() / "outside" / "new.png", root() / "allowed" / "dangling");
    fs::create_symlink(root() / "data" / ".env", root() / "allowed" / "env");
  }
  fs::path root() const { return dir_.path(); }
  PathGuard guard(bool enabled) const {
    PathGuard g(enabled, {root() / "allowed"});
    g.protect(root() / "data" / "tolvane.db", false, /*prefix=*/true);
    g.protect(root() / "data" / "thumbnails", /*subtree=*/true);
    g.protect(root() / "data" / ".env");
    return g;
  }
  TempDir dir_;
};

TEST_F(PathGuardTree, AccessControlAdmitsOnlyTheAllowedFolders) {
  const PathGuard g = guard(true);
  const std::string r = root().string();
  struct Case {
    std::string path;
    int status;
  } cases[] = {
      {r + "/allowed", 200},
      {r + "/allowed/a.png", 200},
      {r + "/allowed/sub/../a.png", 200},
      {r + "/allowed/new/folder/file.png", 200},  // not there yet: judged by its prefix
      // invalid input - must fail
      {r + "/allowed/../outside/secret.png", 403},
      {r + "/allowedX/x.png", 403},
      {r + "/allowed/out.png", 403},
      {r + "/allowed/outdir/secret.png", 403},
      {r + "/allowed/outdir/new.png", 403},
      {r + "/allowed/outdir/../outside/secret.png", 403},  // ".." after a link: from its target
      {r + "/allowed/dangling", 403},  // writing through it would create a file outside
      {r + "/allowed/env", 403},
      {"/", 403},
      {"", 400},
      {"allowed/a.png", 400},
      {r + "/allowed/a.png" + std::string(1, '\0') + ".txt", 400},
  };
  for (const auto& c : cases) EXPECT_EQ(status_of(g, c.path), c.status) << c.path;
}

TEST_F(PathGuardTree, OwnFilesAreRefusedEvenWithoutAccessControl) {
  const PathGuard g = guard(false);
  const std::string r = root().string();
  struct Case {
    std::string path;
    int status;
  } cases[] = {
      {r + "/outside/secret.png", 200},
      {r + "/allowed/out.png", 200},
      {r + "/data", 200},
      {r + "/data/.env", 403},
      {r + "/data/tolvane.db", 403},
      {r + "/data/tolvane.db-wal", 403},
      {r + "/data/thumbnails", 403},
      {r + "/data/thumbnails/ab/cd.jpg", 403},
      {r + "/data/../data/.env", 403},
      {r + "/allowed/env", 403},  // a link to one of them
  };
  for (const auto& c : cases) EXPECT_EQ(status_of(g, c.path), c.status) << c.path;
}

TEST_F(PathGuardTree, ReturnsTheNormalisedPathKeepingAFinalLink) {
  const PathGuard g = guard(false);
  EXPECT_EQ(g.check((root() / "allowed" / "sub" / ".." / "a.png").string()),
            root() / "allowed" / "a.png");
  // Deleting or moving the link must act on the link, not on what it points to.
  EXPECT_EQ(g.check((root() / "allowed" / "out.png").string()), root() / "allowed" / "out.png");
  EXPECT_EQ(g.check((root() / "allowed" / "outdir" / "secret.png").string()),
            root() / "outside" / "secret.png");
}

// A batch resolves each folder once: its verdicts and paths must still be check()'s, path by
// path, when admitted and refused paths share a folder (a link to a folder outside among them).
TEST_F(PathGuardTree, BatchCheckJudgesEveryPathAsTheSingleCheck) {
  const PathGuard g = guard(true);
  const std::string r = root().string();
  const std::vector<std::string> admitted = {
      r + "/allowed/a.png",     r + "/allowed/sub/../a.png", r + "/allowed/sub/new.png",
      r + "/allowed/sub/x.png", r + "/allowed/a.png",        r + "/allowed/new/folder/f.png",
  };
  std::vector<fs::path> one_by_one;
  for (const auto& p : admitted) one_by_one.push_back(g.check(p));
  EXPECT_EQ(g.check_all(admitted), one_by_one);

  for (const std::string& refused : {
           r + "/allowed/out.png",
           r + "/allowed/outdir/secret.png",
           r + "/allowed/outdir/new.png",
           r + "/allowed/dangling",
           r + "/allowed/env",
           r + "/allowed/sub/../../outside/secret.png",
           std::string("allowed/a.png"),
       }) {
    std::vector<std::string> batch = admitted;
    batch.insert(batch.begin() + 2, refused);
    int status = 200;
    try {
      g.check_all(batch);
    } catch (const ApiError& e) {
      status = http_status(e.kind());
    }
    EXPECT_EQ(status, status_of(g, refused)) << refused;
    EXPECT_NE(status, 200) << refused;
  }
}

TEST_F(PathGuardTree, FoldersAboveAllowedOnesAreListedPartly) {
  const PathGuard g = guard(true);
  EXPECT_EQ(g.check_listing("/").listing, PathGuard::Listing::kLeadingOnly);
  EXPECT_EQ(g.check_listing(root().string()).listing, PathGuard::Listing::kLeadingOnly);
  EXPECT_EQ(g.check_listing((root() / "allowed").string()).listing, PathGuard::Listing::kWhole);
  EXPECT_THROW(g.check_listing((root() / "outside").string()), ApiError);
  EXPECT_TRUE(g.leads_to_allowed(root()));
  EXPECT_FALSE(g.leads_to_allowed(root() / "allowedX"));
}

}  // namespace
}  // namespace tlv::server::testing
