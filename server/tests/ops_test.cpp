// The file operations over real HTTP: request bodies good and bad, clashes refused with the disk
// untouched, captions following pictures, a move across two file systems, the streamed ZIP read
// back, and access control over every path of a request.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "ops/tests/temp_tree.h"
#include "ops/tests/zip_reader.h"
#include "testkit/testkit.h"

namespace tlv::server::testing {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using ops::testing::other_file_system;
using ops::testing::snapshot;
using ops::testing::TempTree;
using ops::testing::unpack;

// The body text with every {T} replaced by `tree`.
json body_for(std::string text, const fs::path& tree) {
  // The search starts again from the front after each replacement and ends when no {T} is left, so
  // the folder's own path must not contain that marker. With a tree at /tmp/q, "{T}/b.jpg" becomes
  // "/tmp/q/b.jpg".
  for (size_t at; (at = text.find("{T}")) != std::string::npos;) text.replace(at, 3, tree.string());
  return json::parse(text);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with a macro, Clang through __has_feature, hence the two ways of
// asking.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// Peak resident memory of this process since the last reset_peak_memory(), in KiB.
long peak_memory_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The kernel's line reads like "VmHWM:   12345 kB". Cutting 6 characters drops the label, and
    // stol skips the blanks and stops at the unit, giving 12345.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  // Reached when the status file is missing or has no such line.
  return -1;
}
// Writing 5 to clear_refs makes the kernel lower the recorded peak to the memory resident now.
// Without this, an earlier, larger peak in the same process would hide later growth. The result is
// false where the file cannot be opened.
bool reset_peak_memory() {
  return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
}

// The cases share one server and one tree and run from top to bottom, so their order matters. The
// first mkdirs creates made/x, which the later 409 case asks for again; the same copy into made
// gives 200 and then 409; deleting del.png gives 200 and then 404.
TEST(OpsHttp, RequestBodies) {
  TestServer server;
  const fs::path t = server.tree();
  for (const char* f : {"t/del.png", "t/mv.png", "t/cp.png"}) write_file(t / f, f);
  struct Case {
    const char* path;
    const char* body;
    int status;
  } cases[] = {
      // valid input
      {"/mkdirs", R"({"dest_folder": "{T}/made/x/y"})", 200},
      {"/copy_files", R"({"file_paths": ["{T}/t/cp.png"], "dest": "{T}/made"})", 200},
      {"/move_files",
       R"({"file_paths": ["{T}/t/mv.png"], "dest": "{T}/moved", "create_dest_folder": true})", 200},
      {"/delete_files", R"({"file_paths": ["{T}/t/del.png"]})", 200},
      {"/zip", R"({"paths": []})", 200},
      {"/zip", R"({"paths": ["{T}/b.jpg", "{T}/sub"]})", 200},
      // invalid input - must fail
      {"/mkdirs", R"({})", 400},
      {"/mkdirs", R"({"dest_folder": "relative/x"})", 400},
      {"/mkdirs", R"({"dest_folder": "{T}/made/x"})", 409},
      {"/copy_files", R"({"file_paths": ["{T}/t/cp.png"], "dest": "{T}/made"})", 409},
      {"/copy_files", R"({"file_paths": ["{T}/b.jpg"]})", 400},
      {"/move_files", R"({"file_paths": "{T}/b.jpg", "dest": "{T}/empty"})", 400},
      {"/move_files", R"({"file_paths": [], "dest": "{T}/empty"})", 400},
      {"/move_files", R"({"file_paths": ["{T}/b.jpg"], "dest": "{T}/nowhere"})", 404},
      {"/move_files",
       R"({"file_paths": ["{T}/b.jpg"], "dest": "{T}/empty", "create_dest_folder": "yes"})", 400},
      {"/move_files", R"({"file_paths": ["{T}/sub"], "dest": "{T}/sub/deeper"})", 400},
      {"/delete_files", R"({"file_paths": [5]})", 400},
      {"/delete_files", R"({"file_paths": ["{T}/t/del.png"]})", 404},
      {"/delete_files", R"({"file_paths": ["{T}/a.png\u0000.txt"]})", 400},
      {"/zip", R"({})", 400},
      {"/zip", R"({"paths": ["{T}/b.jpg", "{T}/missing.png"]})", 404},
      {"/open_folder", R"({})", 400},
      {"/open_folder", R"({"path": 3})", 400},
      {"/open_folder", R"({"path": "{T}/missing"})", 400},
  };
  for (const Case& c : cases) {
    auto res = server.post_json(c.path, body_for(c.body, t));
    ASSERT_TRUE(res) << c.path << " " << c.body;
    EXPECT_EQ(res->status, c.status)
        << c.path << " " << c.body << " -> " << res->body.substr(0, 300);
    // A refusal must also carry a message for the user, not just a status.
    if (res->status >= 400) {
      EXPECT_FALSE(detail_of(res).empty()) << c.path << " " << c.body;
    }
  }
  EXPECT_TRUE(fs::is_directory(t / "made/x/y"));
  EXPECT_TRUE(fs::exists(t / "made/cp.png"));
  EXPECT_TRUE(fs::exists(t / "t/cp.png"));
  EXPECT_TRUE(fs::exists(t / "moved/mv.png"));
  EXPECT_FALSE(fs::exists(t / "t/mv.png"));
  EXPECT_FALSE(fs::exists(t / "t/del.png"));
  // Several refused moves name b.jpg, so its presence shows that none of them acted before
  // failing.
  EXPECT_TRUE(fs::exists(t / "b.jpg"));
}

TEST(OpsHttp, ClashIsRefusedWholeAndNamed) {
  TestServer server;
  const fs::path t = server.tree();
  write_file(t / "sub/b.jpg", "already here");
  write_file(t / "sub/notes.html", "and this");
  // Taken once the clashing files exist, so it is the expected state after both endpoints. The
  // second one starts from an unchanged tree only because the first must leave it so.
  auto before = snapshot(t);
  for (const char* endpoint : {"/move_files", "/copy_files"}) {
    // a.png alone could go; it must not, since b.jpg and notes.html cannot.
    auto res = server.post_json(
        endpoint,
        {{"file_paths", {t / "a.png", t / "b.jpg", t / "notes.html"}}, {"dest", t / "sub"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 409) << endpoint;
    std::string detail = detail_of(res);
    // Both clashes have to be named, by their destination paths; a reply that stopped at the first
    // would fail one of these two checks.
    EXPECT_NE(detail.find((t / "sub/b.jpg").string()), std::string::npos) << detail;
    EXPECT_NE(detail.find((t / "sub/notes.html").string()), std::string::npos) << detail;
    EXPECT_EQ(snapshot(t), before) << endpoint;
  }
}

TEST(OpsHttp, CaptionFollowsItsPicture) {
  TestServer server;
  const fs::path t = server.tree();
  // Read up front because the move below takes a.txt away from its first place.
  const std::string caption = TempTree::read_file(t / "a.txt");

  // The copy goes first since it leaves the source pair in place for the move. Each request names
  // the picture alone.
  auto res = server.post_json("/copy_files", {{"file_paths", {t / "a.png"}}, {"dest", t / "sub"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(TempTree::read_file(t / "sub/a.txt"), caption);

  res = server.post_json("/move_files", {{"file_paths", {t / "a.png"}}, {"dest", t / "empty"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  // Two plain strings make a JSON array, so the order counts too: the picture, then the caption
  // that came along.
  EXPECT_EQ(json_of(res)["paths"],
            json({(t / "empty/a.png").string(), (t / "empty/a.txt").string()}));
  EXPECT_EQ(TempTree::read_file(t / "empty/a.txt"), caption);
  EXPECT_FALSE(fs::exists(t / "a.txt"));

  res = server.post_json("/delete_files", {{"file_paths", {t / "empty/a.png"}}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  // Only the picture was named, so an empty folder means the caption was deleted with it.
  EXPECT_TRUE(fs::is_empty(t / "empty"));
}

TEST(OpsHttp, IndexFollowsMovesAndDeletes) {
  TempDir lib;
  const fs::path t = lib.path();
  write_png(t / "a.png", 4, 4, {{"parameters", kSampleInfotext}});
  write_png(t / "b.png", 4, 4, {{"parameters", kSampleInfotext}});
  fs::create_directories(t / "empty");
  TestServer indexed([&](ServerOptions& o) { o.extra_paths = {t}; });
  auto post = [&](const std::string& path, const json& body) {
    auto res = indexed.post_json(path, body);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // lambda that returns one. For the same reason a body that does not parse gives a discarded
    // value instead of an exception.
    EXPECT_TRUE(res && res->status == 200) << path << " " << (res ? res->body : "");
    return res ? json::parse(res->body, nullptr, false) : json();
  };
  // A path absent from the reply falls back to an empty array and so to an empty set, which the
  // comparison below reports as a lost tag.
  auto custom_tags_of = [&](const fs::path& p) {
    std::set<std::string> names;
    for (const auto& tag :
         post("/db/get_image_tags", {{"paths", {p}}}).value(p.string(), json::array())) {
      if (tag["type"] == "custom") names.insert(tag["name"]);
    }
    return names;
  };
  post("/db/update_image_data", json::object());
  // Stays -1 if no custom tag is called "like".
  long long like = -1;
  json info = json_of(indexed.get("/db/basic_info"));
  for (const auto& tag : info["tags"]) {
    if (tag["type"] == "custom" && tag["name"] == "like") like = tag["id"].get<long long>();
  }
  post("/db/toggle_custom_tag_to_img", {{"tag_id", like}, {"img_path", t / "a.png"}});

  // No index update is requested from here on, so the tag at the new path and the lower count must
  // come from the move and the delete themselves.
  post("/move_files", {{"file_paths", {t / "a.png"}}, {"dest", t / "empty"}});
  EXPECT_EQ(custom_tags_of(t / "empty/a.png"), std::set<std::string>{"like"});
  // Counted after the move, so that only the deletion can account for the difference of one.
  int count = json_of(indexed.get("/db/basic_info"))["img_count"];
  post("/delete_files", {{"file_paths", {t / "empty/a.png"}}});
  EXPECT_EQ(json_of(indexed.get("/db/basic_info"))["img_count"], count - 1);
}

TEST(OpsHttp, MoveAcrossFileSystems) {
  TestServer server;
  const fs::path t = server.tree();
  fs::path other = other_file_system(t);
  if (other.empty()) GTEST_SKIP() << "no tmpfs at /dev/shm on another file system than the tree";
  TempTree far(other);

  // The sources are gone after a successful move, so what should arrive is recorded first.
  auto moved = snapshot(t / "sub");
  const std::string picture = TempTree::read_file(t / "a.png");
  // A rename cannot cross file systems, so the contents have to be copied and the sources removed.
  // One file and one whole folder go in the same request to cover both.
  auto res = server.post_json("/move_files",
                              {{"file_paths", {t / "a.png", t / "sub"}}, {"dest", far.root()}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(TempTree::read_file(far / "a.png"), picture);
  EXPECT_TRUE(fs::exists(far / "a.txt"));
  EXPECT_EQ(snapshot(far / "sub"), moved);
  EXPECT_FALSE(fs::exists(t / "a.png"));
  EXPECT_FALSE(fs::exists(t / "a.txt"));
  EXPECT_FALSE(fs::exists(t / "sub"));
}

TEST(OpsHttp, ZipReadsBackWithBaseNamesNumbered) {
  TestServer server;
  const fs::path t = server.tree();
  write_file(t / "other/a.png", "another a");
  write_file(t / "third/A.png", "a third a");

  auto res = server.post_json(
      "/zip", {{"paths", {t / "a.png", t / "other/a.png", t / "third/A.png", t / "sub/c.png"}}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body.substr(0, 300);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/zip");
  // Chunked encoding sends no total length up front, which lets the archive go out while it is
  // still being built.
  EXPECT_EQ(res->get_header_value("Transfer-Encoding"), "chunked");
  EXPECT_NE(res->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
  using Files = std::vector<std::pair<std::string, std::string>>;
  // The vectors compare in order, so entries must follow the request. Names clash regardless of
  // case: A.png is the third of its kind and becomes "A (3).png", keeping its own capital, while
  // c.png has no rival and stays as it is.
  EXPECT_EQ(unpack(res->body), (Files{{"a.png", TempTree::read_file(t / "a.png")},
                                      {"a (2).png", "another a"},
                                      {"A (3).png", "a third a"},
                                      {"c.png", TempTree::read_file(t / "sub/c.png")}}));
}

TEST(OpsHttp, LargeZipStreamsWithoutGrowingTheServer) {
  TestServer server;
  // Sparse: costs no disk, reads as zeros. The client below discards what it receives, so any
  // growth of this process is the server holding the archive.
  constexpr std::uintmax_t kBytes = 512ull << 20;
  fs::path big = server.tree() / "big.bin";
  write_file(big, "");
  fs::resize_file(big, kBytes);
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer holds freed memory in quarantine";
  if (!reset_peak_memory()) GTEST_SKIP() << "cannot reset the peak memory figure here";
  // Measured with the server already running, so its start-up memory is part of the baseline.
  long before = peak_memory_kib();

  std::uintmax_t received = 0;
  auto client = server.client();
  httplib::Request req;
  req.method = "POST";
  // Sent through the client itself to get a content receiver, so the path carries the prefix that
  // post_json calls leave out.
  req.path = "/tolvane/zip";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = json{{"paths", {big}}}.dump();
  req.content_receiver = [&](const char*, size_t n, uint64_t, uint64_t) {
    received += n;
    return true;
  };
  auto res = client->send(req);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // More bytes than the file holds: the zeros went out uncompressed, with the archive's own
  // records on top. The memory check thus covers a transfer of over 512 MiB.
  EXPECT_GT(received, kBytes);
  long growth_kib = peak_memory_kib() - before;
  RecordProperty("peak_growth_kib", std::to_string(growth_kib));
  // The limit is 64 MiB, an eighth of the file, which leaves room for buffers but not for the
  // archive.
  EXPECT_LT(growth_kib, 64 * 1024) << "KiB of peak growth while streaming";
}

// Server and client share this process, so both ends of a connection count. Listing the folder
// opens a descriptor of its own, which is in every count and cancels out when two are compared.
size_t open_descriptors() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

TEST(OpsHttp, ClientLeavingMidZipLeavesNothingOpen) {
  TestServer server;
  fs::path big = server.tree() / "big.bin";
  write_file(big, std::string(8 << 20, 'z'));
  const json body = {{"paths", {big, server.tree() / "a.png"}}};
  server.post_json("/zip", body);  // let the worker threads and their descriptors settle
  size_t before = open_descriptors();

  for (int i = 0; i < 3; ++i) {
    httplib::Request req;
    req.method = "POST";
    req.path = "/tolvane/zip";
    req.headers = {{"Content-Type", "application/json"}};
    req.body = body.dump();
    // Returning false at the first piece makes the client give up on the transfer.
    req.content_receiver = [](const char*, size_t, uint64_t, uint64_t) { return false; };
    // The temporary client is destroyed at the end of the statement. The result is ignored because
    // an aborted request is expected to fail.
    server.client()->send(req);
  }
  // A full download after the aborted ones shows that the server still answers and sends both
  // entries.
  auto res = server.post_json("/zip", body);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(unpack(res->body).size(), 2u);
  // The aborted streams' files are closed once the server notices the client left.
  for (int i = 0; i < 100 && open_descriptors() > before; ++i) {
    // At most 100 waits of 20 ms, so about two seconds before the check below decides.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Fewer than before is fine, since connections from the warm-up may have closed meanwhile.
  EXPECT_LE(open_descriptors(), before);
}

TEST(OpsHttp, AccessControlCoversEveryPath) {
  TempDir allowed;
  TestServer server([&](ServerOptions& o) {
    o.access_control = true;
    o.allowed_paths = {allowed.path()};
  });
  const fs::path in = allowed.path();
  const fs::path out = server.tree();
  write_file(in / "x.png", "x");
  fs::create_directories(in / "box");
  fs::create_symlink(out / "b.jpg", in / "link.jpg");
  // Taken after the set-up and compared once at the end, so a trace left outside by any of the
  // requests shows up.
  auto outside_before = snapshot(out);

  struct Case {
    const char* path;
    json body;
    int status;
  } cases[] = {
      {"/copy_files", {{"file_paths", {out / "a.png"}}, {"dest", in / "box"}}, 403},
      {"/copy_files", {{"file_paths", {in / "x.png"}}, {"dest", out / "empty"}}, 403},
      {"/move_files", {{"file_paths", {in / "x.png", out / "b.jpg"}}, {"dest", in / "box"}}, 403},
      {"/move_files",
       {{"file_paths", {in / "box/.." / out.lexically_relative(in) / "a.png"}},
        {"dest", in / "box"}},
       403},
      {"/delete_files", {{"file_paths", {out / "a.png"}}}, 403},
      {"/delete_files", {{"file_paths", {server.data_dir()}}}, 403},
      {"/mkdirs", {{"dest_folder", out / "new"}}, 403},
      {"/zip", {{"paths", {in / "x.png", out / "a.png"}}}, 403},
      {"/zip", {{"paths", {in / "link.jpg"}}}, 403},
      {"/open_folder", {{"path", out}}, 403},
      {"/delete_files", {{"file_paths", {in / "link.jpg"}}}, 403},  // leads out
      // inside the allowed folder
      {"/copy_files", {{"file_paths", {in / "x.png"}}, {"dest", in / "box"}}, 200},
  };
  // Order matters here as well: the closing copy into box gets 200 only if the refused move before
  // it left no x.png there. The ".." case joins the folders lexically: with /tmp/p allowed and the
  // tree at /tmp/q it asks for /tmp/p/box/../../q/a.png, which starts inside but ends at
  // /tmp/q/a.png.
  for (const Case& c : cases) {
    auto res = server.post_json(c.path, c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.path << " " << c.body.dump() << " -> " << res->body;
  }
  EXPECT_EQ(snapshot(out), outside_before);
  // One refused move paired this admitted file with a forbidden one; it must not have gone alone.
  EXPECT_TRUE(fs::exists(in / "x.png"));
  EXPECT_TRUE(fs::exists(in / "box/x.png"));
}

}  // namespace
}  // namespace tlv::server::testing
