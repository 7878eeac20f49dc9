// The index survives a server killed in the middle of an update: the tlv_api_server program is
// killed with SIGKILL while it writes, started again on the same data folder, and its next
// update completes with exact counts.
#include <gtest/gtest.h>

#include <thread>

#include "testkit/testkit.h"

namespace tlv::server::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Enough pictures for several write batches, so that the kill lands between two of them.
constexpr int kPictures = 12'000;

// The answer's JSON, or null where there was none (the server may be dying).
json body_of(const httplib::Result& r) {
  return r && r->status == 200 ? json::parse(r->body, nullptr, false) : json();
}

TEST(IndexKill, UpdateKilledWithSigkillIsCompletedByTheNext) {
  TempDir root;
  fs::path lib = root.path() / "lib";
  for (int i = 0; i < kPictures; ++i) {
    write_png(lib / std::to_string(i % 40) / (std::to_string(i) + ".png"), 2, 2,
              {{"parameters", "common, t" + std::to_string(i % 97) + "\nSteps: 1, Model: m"}});
  }

  std::size_t done_at_kill = 0;
  {
    KillableServer first(root.path() / "data", {lib});
    ASSERT_NE(first.port(), 0);
    std::thread caller([&] { first.post_json("/db/update_image_data", json::object()); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      json p = body_of(first.get("/db/update_progress"));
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

  KillableServer second(root.path() / "data", {lib});
  ASSERT_NE(second.port(), 0);
  json before = body_of(second.get("/db/basic_info"));
  ASSERT_TRUE(before.is_object()) << "the database opens after the kill";
  EXPECT_TRUE(before["expired"].get<bool>());
  EXPECT_GE(before["img_count"].get<std::size_t>(), done_at_kill);
  EXPECT_LT(before["img_count"].get<int>(), kPictures);

  auto update = second.post_json("/db/update_image_data", json::object());
  ASSERT_TRUE(update && update->status == 200);
  json after = body_of(second.get("/db/basic_info"));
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
    json r = body_of(second.post_json("/db/search_by_substr", query));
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
