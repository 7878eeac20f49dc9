// The first entries of a listing picked ahead of its sort: they must be exactly the ones, in
// exactly the order, that the whole sort puts in front.
#include "fs/listing_order.h"

#include <gtest/gtest.h>

#include <random>

namespace tlv::server::files {
namespace {

// A folder with what makes orders disagree: a few seconds and sizes shared by many entries,
// folders among files, names that differ only in case, accents or digit runs, equal names under
// the collation, and a name that is not UTF-8.
std::vector<FileEntry> mixed_folder(std::size_t n) {
  std::mt19937 random(7);
  const char* stems[] = {"img", "IMG", "\xC3\xA4pple", "apple", "zebra", "Img", "\xFF\xFEodd"};
  std::vector<FileEntry> entries(n);
  for (std::size_t i = 0; i < n; ++i) {
    FileEntry& e = entries[i];
    e.name = std::string(stems[random() % std::size(stems)]) + std::to_string(random() % 400) +
             (random() % 2 ? ".png" : ".PNG");
    e.is_dir = random() % 20 == 0;
    e.modified = 1'700'000'000 + static_cast<std::int64_t>(random() % 5);
    e.created = 1'700'000'000 + static_cast<std::int64_t>(random() % 3);
    e.bytes = random() % 7;
    e.fullpath = "/f/" + std::to_string(i) + "/" + e.name;  // tells equal names apart
  }
  return entries;
}

TEST(ListingOrder, FirstEntriesAreTheSortsFirst) {
  // Big enough that both the pick and the sort run on several threads.
  const std::vector<FileEntry> folder = mixed_folder(20'000);
  for (const char* method : {"name-asc", "name-desc", "date-asc", "date-desc", "created-time-desc",
                             "size-asc", "size-desc"}) {
    for (const char* locale : {"", "sv", "de-DE"}) {
      const auto order = parse_listing_order(method, locale);
      ASSERT_TRUE(order);
      std::vector<FileEntry> sorted = folder;
      sort_listing(sorted, *order);
      for (std::size_t count : {std::size_t{1}, std::size_t{300}, std::size_t{30'000}}) {
        const auto first = first_in_order(folder, *order, count);
        ASSERT_EQ(first.size(), std::min(count, folder.size()));
        for (std::size_t i = 0; i < first.size(); ++i) {
          ASSERT_EQ(folder[first[i]].fullpath, sorted[i].fullpath)
              << method << " " << locale << " " << count << " at " << i;
        }
      }
    }
  }
  EXPECT_TRUE(first_in_order({}, ListingOrder{}, 300).empty());
}

}  // namespace
}  // namespace tlv::server::files
