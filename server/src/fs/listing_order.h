// The order /files sends a folder's entries in when the client names one: the same orders the
// folder pane sorts by, so the first piece of a long listing is the pane's first screen and the
// pane's own sort of what arrives finds it sorted already. Used by the /files handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/file_entry.h"

namespace tlv::server::files {

enum class SortKey { kDate, kCreated, kName, kSize };

struct ListingOrder {
  SortKey key = SortKey::kName;
  bool descending = false;
  //! The BCP 47 tag of the client's name collation ("en-US", "zh-CN"); root collation when
  //! empty or not a tag ICU knows.
  std::string locale;
};

//! The order named by a pane's sort method ("date-desc", "name-asc", "created-time-desc",
//! "size-asc", ...) with names collated for `locale`; nullopt for any other method.
std::optional<ListingOrder> parse_listing_order(std::string_view method,
                                                std::string_view locale = {});

//! Sorts folders first, then by the order's key; entries equal under it follow in name order
//! (natural: letter case and accents aside, runs of digits by value, as the pane compares).
void sort_listing(std::vector<FileEntry>& entries, ListingOrder order);

//! The indices of the first `count` entries (fewer when there are fewer) that sort_listing would
//! put in front, in that order, without sorting the rest: a long listing's first piece can leave
//! while the whole is still to be sorted.
std::vector<std::uint32_t> first_in_order(const std::vector<FileEntry>& entries, ListingOrder order,
                                          std::size_t count);

}  // namespace tlv::server::files
