// The index survives a server killed in the middle of an update: the tlv_api_server program is
// killed with SIGKILL while it writes, started again on the same data folder, and its next
// update completes with exact counts.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "testkit/testkit.h"

extern char** environ;

namespace tlv::server::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Enough pictures for several write batches, so that the kill lands between two of them.
constexpr int kPictures = 12'000;

// tlv_api_server as a child whose pid the test holds (ServerProcess keeps its own).
class Child {
 public:
  Child(const fs::path& data, const fs::path& lib, const fs::path& log) {
    std::vector<std::string> args = {TLV_API_SERVER_BIN, "--port",        "0",
                                     "--data_dir",       data.string(),   "--extra_paths",
                                     lib.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    for (int i = 0; i < 500 && port_ == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::ifstream in(log);
      std::stringstream text;
      text << in.rdbuf();
      port_ = port_from_listen_line(text.str());
    }
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void kill_now() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  int port() const { return port_; }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(120, 0);
    return c;
  }
  json get(const std::string& path) const {
    auto r = client().Get("/tolvane" + path);
    return r ? json::parse(r->body, nullptr, false) : json();
  }
  int post(const std::string& path, const json& body) const {
    auto r = client().Post("/tolvane" + path, body.dump(), "application/json");
    return r ? r->status : -1;
  }
  json post_for(const std::string& path, const json& body) const {
    auto r = client().Post("/tolvane" + path, body.dump(), "application/json");
    return r && r->status == 200 ? json::parse(r->body, nullptr, false) : json();
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST(IndexKill, UpdateKilledWithSigkillIsCompletedByTheNext) {
  TempDir root;
  fs::path lib = root.path() / "lib";
  for (int i = 0; i < kPictures; ++i) {
    write_png(lib / std::to_string(i % 40) / (std::to_string(i) + ".png"), 2, 2,
              {{"parameters", "common, t" + std::to_string(i % 97) + "\nSteps: 1, Model: m"}});
  }

  std::size_t done_at_kill = 0;
  {
    Child first(root.path() / "data", lib, root.path() / "first.log");
    ASSERT_NE(first.port(), 0);
    std::thread caller([&] { first.post("/db/update_image_data", json::object()); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      json p = first.get("/db/update_progress");
      if (p.is_object() && p["phase"] == "reading" && p["done"].get<std::size_t>() > 0) {
        done_at_kill = p["done"];
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    first.kill_now();
    caller.join();
  }
  EXPECT_GT(done_at_kill, 0u) << "the update was never seen writing";
  EXPECT_LT(done_at_kill, static_cast<std::size_t>(kPictures)) << "the kill came too late";

  Child second(root.path() / "data", lib, root.path() / "second.log");
  ASSERT_NE(second.port(), 0);
  json before = second.get("/db/basic_info");
  ASSERT_TRUE(before.is_object()) << "the database opens after the kill";
  EXPECT_TRUE(before["expired"].get<bool>());
  EXPECT_GE(before["img_count"].get<std::size_t>(), done_at_kill);
  EXPECT_LT(before["img_count"].get<int>(), kPictures);

  ASSERT_EQ(second.post("/db/update_image_data", json::object()), 200);
  json after = second.get("/db/basic_info");
  EXPECT_EQ(after["img_count"], kPictures);
  EXPECT_FALSE(after["expired"].get<bool>());
  for (const auto& t : after["tags"]) {
    if (t["name"] == "common") {
      EXPECT_EQ(t["count"], kPictures);
    }
    if (t["name"] == "t0") {
      EXPECT_EQ(t["count"], (kPictures + 96) / 97);
    }
    if (t["name"] == "m") {
      EXPECT_EQ(t["count"], kPictures);
    }
  }
  // The text of every picture is searchable, those written before the kill included.
  std::size_t found = 0;
  json query = {{"surstr", "t96"}, {"cursor", ""}};
  for (int page = 0; page < 100; ++page) {
    json r = second.post_for("/db/search_by_substr", query);
    ASSERT_TRUE(r.is_object());
    found += r["files"].size();
    if (!r["cursor"]["has_next"].get<bool>()) break;
    query["cursor"] = r["cursor"]["next_cursor"];
  }
  int expected = 0;
  for (int i = 0; i < kPictures; ++i) expected += i % 97 == 96;
  EXPECT_EQ(found, static_cast<std::size_t>(expected));
}

}  // namespace
}  // namespace tlv::server::testing
