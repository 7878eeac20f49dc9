// The trigrams a MATCH takes: each one a match needs may be left out, but one it does not need
// must never come in.
#include "index/trigram_choice.h"

#include <gtest/gtest.h>

namespace tlv::server::index {
namespace {

using Strings = std::vector<std::string>;

TEST(TrigramChoice, TrigramsAreRunsOfCodePointsEachOnce) {
  EXPECT_EQ(trigrams_of("abcd"), (Strings{"abc", "bcd"}));
  EXPECT_EQ(trigrams_of("café!"), (Strings{"caf", "afé", "fé!"}));
  EXPECT_EQ(trigrams_of("aaaa"), (Strings{"aaa"}));
  EXPECT_EQ(trigrams_of("ab"), Strings{});
}

TEST(TrigramChoice, TakesTheRarestThatNarrow) {
  // "abc" and "bcd" always come together; "xyz" is in half the texts, "qqq" in none.
  Strings sample;
  for (int i = 0; i < 16; ++i) {
    std::string t = "abcd ";
    if (i % 2) t += "xyz ";
    if (i % 4 == 0) t += "mno";
    sample.push_back(t);
  }
  struct Case {
    Strings trigrams;
    std::size_t most;
    Strings expected;
  };
  const Case cases[] = {
      {{"abc", "bcd", "xyz", "mno"}, 8, {"mno", "xyz"}},  // the rarest, then one that narrows
      {{"abc", "bcd"}, 8, {"abc"}},                       // the second narrows nothing
      {{"abc", "qqq", "xyz", "zzz"}, 8, {"qqq", "zzz"}},  // unseen ones alone
      {{"qqq", "zzz"}, 1, {"qqq"}},                       // no more than asked
      {{"xyz", "mno"}, 1, {"mno"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rarest_trigrams(c.trigrams, sample, c.most), c.expected)
        << ::testing::PrintToString(c.trigrams);
  }
  EXPECT_EQ(rarest_trigrams({"abc", "bcd", "cde"}, {}, 2), (Strings{"abc", "bcd"}))
      << "no sample: the first ones";
}

}  // namespace
}  // namespace tlv::server::index
