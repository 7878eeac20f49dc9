// The check that passes over texts before a regular expression runs: it may let a text through,
// never turn one away that the expression matches.
#include "index/search_text.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace tlv::server::index {
namespace {

TEST(MayHoldAll, TurnsAwayOnlyAsciiTextsLackingAString) {
  const std::vector<std::string> needed = {"knight", "witch_7"};
  struct Case {
    std::string text;
    bool may;
  };
  const Case cases[] = {
      {"a Knight, a WITCH_7", true},
      {"knight, witch_1", false},
      {"witch_7 only", false},
      // The Kelvin sign is a 'k' to a case-insensitive expression.
      {"\u212Anight, witch_7", true},
  };
  RE2 re("(?i)knight.*witch_7");
  std::string scratch;
  for (const auto& c : cases) {
    EXPECT_EQ(may_hold_all(c.text, needed, scratch), c.may) << c.text;
    if (RE2::PartialMatch(c.text, re)) {
      EXPECT_TRUE(c.may) << c.text;
    }
  }
  EXPECT_TRUE(may_hold_all("anything", {}, scratch));
}

}  // namespace
}  // namespace tlv::server::index
