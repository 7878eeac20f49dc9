// Cursor texts: a cursor this server gave out comes back as the same key; anything else is a
// 400, never a crash or a silently different page.
#include "index/paging.h"

#include <gtest/gtest.h>

#include "common/errors.h"
#include "fs/entry_text.h"

namespace tlv::server::index {
namespace {

TEST(Cursor, RoundTripsItsKey) {
  for (PageKey k : {PageKey{0, 1}, PageKey{1'700'000'000'123'456'789, 42},
                    PageKey{-5, 9'223'372'036'854'775'807}}) {
    auto back = decode_cursor(encode_cursor(k));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->mtime_ns, k.mtime_ns);
    EXPECT_EQ(back->id, k.id);
  }
  EXPECT_FALSE(decode_cursor(""));
}

TEST(Cursor, RefusesWhatItDidNotMake) {
  const std::string bad[] = {"!!!!", "MTIz", "YWJjOmRlZg", std::string(100, 'A'), "MTIzOg", "OjQ1"};
  for (const auto& text : bad) {
    try {
      decode_cursor(text);
      ADD_FAILURE() << text << " was accepted";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kBadRequest) << text;
    }
  }
}

TEST(SizeText, BinaryMultiples) {
  EXPECT_EQ(files::human_size(0), "0 B");
  EXPECT_EQ(files::human_size(1023), "1023 B");
  EXPECT_EQ(files::human_size(1536), "1.5 KB");
  EXPECT_EQ(files::human_size(5 * 1024 * 1024), "5.0 MB");
}

}  // namespace
}  // namespace tlv::server::index
