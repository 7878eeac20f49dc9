// Cursor texts of the search pages and the FileEntry records they carry. A cursor names the
// last picture of a page by (modification time, id), the key the pages are ordered by, so that
// the next page starts right after it through the index (keyset paging).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tlv::server::index {

//! Pictures per page: the UI loads a page when fewer than 50 entries follow what it shows, so
//! 100 fill a screen and a half of cells and keep a page's request small.
inline constexpr int kPageSize = 100;

struct PageKey {
  std::int64_t mtime_ns;
  std::int64_t id;
};

std::string encode_cursor(const PageKey& key);
//! Empty text: the first page (nullopt). Throws ApiError 400 when the text does not parse.
std::optional<PageKey> decode_cursor(std::string_view text);

//! The `FileEntry` of an indexed picture.
nlohmann::json file_entry(std::string_view path, std::string_view name, std::int64_t bytes,
                          std::int64_t mtime_ns, std::int64_t btime_ns, bool under_scanned);

}  // namespace tlv::server::index
