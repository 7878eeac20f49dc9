// /image-thumbnail over real HTTP: the answer and its caching headers, the size text, path
// checks, and a burst of thumbnail work that must not hold up other endpoints.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vips/vips8>

#include "testkit/testkit.h"

namespace tlv::server::testing {
namespace {

std::string thumb_url(const std::filesystem::path& file, const std::string& size) {
  return "/image-thumbnail?path=" + url_encode(file.string()) + "&size=" + size +
         "&t=2024-01-01%2010%3A00%3A00";
}

class ThumbnailHttp : public ::testing::Test {
 protected:
  TestServer server_;
};

TEST_F(ThumbnailHttp, AnswersAPictureWithCachingHeaders) {
  auto r = server_.get(thumb_url(server_.tree() / "a.png", "8x8"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->get_header_value("Content-Type"), "image/jpeg");
  EXPECT_EQ(r->get_header_value("Cache-Control"), "max-age=31536000, immutable");
  const vips::VImage img = vips::VImage::new_from_buffer(r->body.data(), r->body.size(), "");
  EXPECT_EQ(img.width(), 8);  // 16 x 12 fitted inside 8 x 8
  EXPECT_EQ(img.height(), 6);

  const std::string etag = r->get_header_value("ETag");
  ASSERT_FALSE(etag.empty());
  auto again = server_.get(thumb_url(server_.tree() / "a.png", "8x8"), {{"If-None-Match", etag}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  EXPECT_TRUE(again->body.empty());
}

TEST_F(ThumbnailHttp, SizeTextMustBeWxHWithinLimits) {
  const std::string cases[] = {"",       "512",        "512x",    "x512", "0x512",
                               "512x0",  "2049x10",    "12345x1", "-1x5", "5x5x5",
                               "a%20xb", "%20512x512", "512X512"};
  for (const std::string& size : cases) {
    auto r = server_.get(thumb_url(server_.tree() / "a.png", size));
    ASSERT_TRUE(r) << size;
    EXPECT_EQ(r->status, 400) << "size '" << size << "'";
    EXPECT_FALSE(detail_of(r).empty()) << size;
  }
  auto widest = server_.get(thumb_url(server_.tree() / "b.jpg", "2048x1"));
  ASSERT_TRUE(widest);
  EXPECT_EQ(widest->status, 200);
}

TEST_F(ThumbnailHttp, RefusesMissingForeignAndOwnFiles) {
  server_.get(thumb_url(server_.tree() / "a.png", "8x8"));  // fills the cache folder
  std::filesystem::path cached;
  for (const auto& e : std::filesystem::directory_iterator(server_.data_dir() / "thumbnails")) {
    cached = e.path();
  }
  ASSERT_FALSE(cached.empty());
  struct Case {
    std::string path;
    int status;
  } cases[] = {
      {(server_.tree() / "gone.png").string(), 404},
      {(server_.tree() / "notes.html").string(), 400},
      {"relative/a.png", 400},
      {cached.string(), 403},  // the server's own cache is never served
  };
  for (const Case& c : cases) {
    auto r = server_.get("/image-thumbnail?path=" + url_encode(c.path) + "&size=64x64");
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path << ": " << r->body;
  }
}

TEST(ThumbnailAccess, OutsideTheAllowedFoldersIs403) {
  TestServer server([](ServerOptions& o) {
    o.access_control = true;
    o.allowed_paths = {o.data_dir.parent_path() / "tree" / "sub"};
  });
  auto inside = server.get(thumb_url(server.tree() / "sub" / "c.png", "4x4"));
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->status, 200) << inside->body;
  auto outside = server.get(thumb_url(server.tree() / "a.png", "4x4"));
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->status, 403);
}

// 200 distinct thumbnails (one large picture at 200 sizes) requested over 20 connections at
// once; meanwhile another client's listings are answered before the burst is over, since decoding
// happens on the bounded pool and not on the HTTP threads.
TEST_F(ThumbnailHttp, BurstDoesNotStarveOtherEndpoints) {
  constexpr int kRequests = 200;
  constexpr int kConnections = 20;
  const auto big = server_.tree() / "big.png";
  write_png(big, 2000, 2000);
  std::atomic<int> next{0}, ok{0}, done{0};
  std::vector<std::thread> burst;
  for (int c = 0; c < kConnections; ++c) {
    burst.emplace_back([&] {
      auto cli = server_.client();
      cli->set_read_timeout(120);
      cli->set_keep_alive(true);  // as a browser holds its connections
      for (int i; (i = next++) < kRequests;) {
        const std::string size = std::to_string(400 + i) + "x" + std::to_string(400 + i);
        auto r = cli->Get("/tolvane" + thumb_url(big, size));
        if (r && r->status == 200) ++ok;
      }
      ++done;
    });
  }
  int listings = 0;
  while (done < kConnections && listings < 20) {
    auto r = server_.get("/files?folder_path=" + url_encode(server_.tree().string()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    if (done < kConnections) ++listings;  // only listings answered while the burst ran count
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (auto& t : burst) t.join();
  EXPECT_EQ(ok, kRequests);
  EXPECT_GT(listings, 0) << "no listing was answered before the thumbnail burst was over";
}

}  // namespace
}  // namespace tlv::server::testing
