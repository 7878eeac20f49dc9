// The disk cache: round trip, least-recently-used eviction by bytes, and what a restart finds.
#include "thumbnail_cache.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_images.h"

namespace tlv::server::media {
namespace {

class ThumbnailCacheTest : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_ = testing::temp_dir("cache");
};

TEST_F(ThumbnailCacheTest, StoresAndReadsBack) {
  ThumbnailCache cache(dir_, 1 << 20);
  EXPECT_FALSE(cache.get("a").has_value());
  const std::string bytes("\xFF\xD8\0binary\0", 11);
  const char kKey[] =
      "/p/a.png\0"
      "1\0"
      "2\0"
      "512x512";
  const std::string key(kKey, sizeof(kKey) - 1);
  cache.put(key, "image/jpeg", bytes);
  const auto hit = cache.get(key);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(*hit->bytes, bytes);
  EXPECT_EQ(hit->mime, "image/jpeg");
  EXPECT_FALSE(cache.get("/p/a.png").has_value());
}

TEST_F(ThumbnailCacheTest, EvictsLeastRecentlyUsedByBytes) {
  const std::string kb(1000, 'x');
  // Each entry is the payload plus a header of a few dozen bytes: three fit, four do not.
  ThumbnailCache cache(dir_, 3300);
  cache.put("one", "image/jpeg", kb);
  cache.put("two", "image/jpeg", kb);
  cache.put("three", "image/jpeg", kb);
  ASSERT_TRUE(cache.get("one").has_value());  // now the newest
  cache.put("four", "image/jpeg", kb);
  EXPECT_TRUE(cache.get("one").has_value());
  EXPECT_FALSE(cache.get("two").has_value());
  EXPECT_TRUE(cache.get("three").has_value());
  EXPECT_TRUE(cache.get("four").has_value());
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_LE(cache.total_bytes(), 3300u);
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) files += e.is_regular_file();
  EXPECT_EQ(files, 3u);
}

TEST_F(ThumbnailCacheTest, RestartKeepsEntriesAndDropsLeftovers) {
  {
    ThumbnailCache cache(dir_, 1 << 20);
    cache.put("kept", "image/webp", "data");
  }
  std::ofstream(dir_ / "0123456789abcdef.7.tmp") << "half written";
  ThumbnailCache cache(dir_, 1 << 20);
  EXPECT_EQ(cache.size(), 1u);
  const auto hit = cache.get("kept");
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->mime, "image/webp");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "0123456789abcdef.7.tmp"));

  // A smaller bound at start evicts down to it.
  ThumbnailCache tiny(dir_, 10);
  EXPECT_EQ(tiny.size(), 0u);
}

TEST_F(ThumbnailCacheTest, DamagedFileIsAMiss) {
  {
    ThumbnailCache cache(dir_, 1 << 20);
    cache.put("k", "image/jpeg", "payload");
  }
  std::ofstream(dir_ / (ThumbnailCache::digest("k") + ".thumb"), std::ios::trunc) << "TLV";
  ThumbnailCache restarted(dir_, 1 << 20);
  EXPECT_FALSE(restarted.get("k").has_value());
}

TEST_F(ThumbnailCacheTest, MemoryCopiesStayWithinTheirBound) {
  ThumbnailCache cache(dir_, 1 << 20, /*memory_bytes=*/2500);
  const std::string kb(1000, 'x');
  for (const char* key : {"a", "b", "c"}) cache.put(key, "image/jpeg", kb);
  // "a" left memory when "c" arrived; it still comes from disk, with the same bytes.
  std::filesystem::remove(dir_ / (ThumbnailCache::digest("b") + ".thumb"));
  EXPECT_TRUE(cache.get("b").has_value());  // served from memory though its file is gone
  const auto a = cache.get("a");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a->bytes, kb);
}

}  // namespace
}  // namespace tlv::server::media
