// The order /files sends a folder's entries in when the client names one: the same orders the
// folder pane sorts by, so the first piece of a long listing is the pane's first screen and the
// pane's own sort of what arrives finds it sorted already. Used by the /files handler.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "fs/file_entry.h"

namespace tlv::server::files {

enum class SortKey { kDate, kCreated, kName, kSize };

struct ListingOrder {
  SortKey key = SortKey::kName;
  bool descending = false;
};

//! The order named by a pane's sort method ("date-desc", "name-asc", "created-time-desc",
//! "size-asc", ...); nullopt for any other text.
std::optional<ListingOrder> parse_listing_order(std::string_view method);

//! Sorts folders first, then by the order's key; entries equal under it follow in name order
//! (natural: letter case and accents aside, runs of digits by value, as the pane compares).
void sort_listing(std::vector<FileEntry>& entries, ListingOrder order);

}  // namespace tlv::server::files
