// Reads one folder for /files: one readdir and one statx per child (a big folder's on a few
// threads). Called by the /files handler (routes/file_routes.cpp) and by the listing benchmark
// (bench/server_files).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fs/content_encoding.h"
#include "fs/file_entry.h"
#include "fs/listing_order.h"

namespace tlv::server::files {

struct ListingHooks {
  //! Keeps a child (given its full path, and whether it is a symbolic link) in the listing;
  //! all are kept when empty.
  std::function<bool(const std::string& fullpath, bool is_link)> keep;
  //! Marks every child as lying under a folder of the image index (the rule is by prefix, so
  //! all children of one folder share the answer).
  bool under_scanned = false;
};

//! The folders and regular files in `folder` (symbolic links followed). Children that vanish,
//! cannot be read or are neither folder nor file are skipped. Throws ApiError 404 when the
//! folder is missing, 400 when it is not a folder, 403 when it cannot be read.
std::vector<FileEntry> list_folder(const std::filesystem::path& folder,
                                   const ListingHooks& hooks = {});

//! {"files": [...]} for a listing.
std::string listing_json(const std::vector<FileEntry>& entries);

//! The same JSON in compressed pieces, for a chunked answer: each next() serialises, compresses
//! and flushes the next entries (a small first piece, then larger ones), so a reader that
//! parses as bytes arrive has the first entries at once. Given an order, the entries go out
//! sorted by it; the first piece is picked before the rest is sorted, so it can leave first.
class EncodedListing {
 public:
  EncodedListing(std::vector<FileEntry> entries, Encoding encoding,
                 std::optional<ListingOrder> order = std::nullopt);
  //! The next piece (possibly empty while the compressor holds its output back).
  std::string next();
  bool done() const { return finished_; }

 private:
  std::vector<FileEntry> entries_;
  std::optional<ListingOrder> unsorted_;  // the order still to apply once `ahead_` is out
  std::vector<std::uint32_t> ahead_;      // the first entries in that order, picked ahead
  BodyEncoder encoder_;
  std::size_t next_ = 0;
  bool finished_ = false;
};

}  // namespace tlv::server::files
