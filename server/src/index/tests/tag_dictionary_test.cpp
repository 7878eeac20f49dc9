// The reading threads' shared tag numbering: threads that meet the same tags in different
// orders must agree on every tag's number, and the numbers must stay dense (the writer indexes
// a vector by them).
#include "index/tag_dictionary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

namespace tlv::server::index {
namespace {

TEST(TagDictionary, ThreadsAgreeOnDenseNumbersForTheSameTags) {
  constexpr int kThreads = 8, kTags = 300;
  std::vector<DerivedTag> tags;
  for (int i = 0; i < kTags; ++i) {
    // The same name under two types is two tags; the type/name split must not merge them.
    tags.push_back({i % 2 ? "pos" : "lora", "tag " + std::to_string(i / 2)});
  }
  TagDictionary dictionary;
  std::vector<std::vector<std::uint32_t>> seen(kThreads, std::vector<std::uint32_t>(kTags));
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::vector<int> order(kTags);
        for (int i = 0; i < kTags; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(t));
        for (int i : order) seen[t][i] = dictionary.key_of(tags[i]);
      });
    }
  }
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]) << "thread " << t;
  std::vector<std::uint32_t> numbers = seen[0];
  std::sort(numbers.begin(), numbers.end());
  for (int i = 0; i < kTags; ++i) ASSERT_EQ(numbers[i], static_cast<std::uint32_t>(i));
  for (int i = 0; i < kTags; ++i) EXPECT_EQ(dictionary.tag(seen[0][i]), tags[i]);
}

}  // namespace
}  // namespace tlv::server::index
