// The sorted order of a /files listing; see listing_order.h.
#include "fs/listing_order.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>

namespace tlv::server::files {

namespace {

// The pane compares names with the browser's collator (numeric, base strength); ICU's root
// collation with the same two settings gives the same order, and its sort keys make each
// comparison one memcmp.
std::unique_ptr<icu::Collator> make_name_collator() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !c) return nullptr;
  c->setStrength(icu::Collator::PRIMARY);
  c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  return U_FAILURE(status) ? nullptr : std::move(c);
}

std::string name_sort_key(const icu::Collator* collator, const std::string& name) {
  if (!collator) return name;
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
  std::string key(name.size() * 2 + 16, '\0');
  auto* out = reinterpret_cast<std::uint8_t*>(key.data());
  int32_t need = collator->getSortKey(text, out, static_cast<int32_t>(key.size()));
  if (need > static_cast<int32_t>(key.size())) {
    key.resize(need);
    need = collator->getSortKey(text, reinterpret_cast<std::uint8_t*>(key.data()), need);
  }
  key.resize(need > 0 ? need - 1 : 0);  // without the terminating zero byte
  return key;
}

}  // namespace

std::optional<ListingOrder> parse_listing_order(std::string_view method) {
  const std::size_t dash = method.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view key = method.substr(0, dash);
  const std::string_view direction = method.substr(dash + 1);
  if (direction != "asc" && direction != "desc") return std::nullopt;
  ListingOrder order;
  order.descending = direction == "desc";
  if (key == "date") {
    order.key = SortKey::kDate;
  } else if (key == "created-time") {
    order.key = SortKey::kCreated;
  } else if (key == "name") {
    order.key = SortKey::kName;
  } else if (key == "size") {
    order.key = SortKey::kSize;
  } else {
    return std::nullopt;
  }
  return order;
}

void sort_listing(std::vector<FileEntry>& entries, ListingOrder order) {
  thread_local const std::unique_ptr<icu::Collator> collator = make_name_collator();
  struct Row {
    bool is_dir;
    std::int64_t value;  // the key's number; 0 for name order
    std::string name_key;
    std::size_t index;
  };
  std::vector<Row> rows(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const FileEntry& e = entries[i];
    std::int64_t value = 0;
    switch (order.key) {
      case SortKey::kDate:
        value = e.modified;
        break;
      case SortKey::kCreated:
        value = e.created;
        break;
      case SortKey::kSize:
        value = e.is_dir ? 0 : static_cast<std::int64_t>(e.bytes);
        break;
      case SortKey::kName:
        break;
    }
    rows[i] = {e.is_dir, value, name_sort_key(collator.get(), e.name), i};
  }
  const bool by_name = order.key == SortKey::kName;
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    if (a.value != b.value) return order.descending ? a.value > b.value : a.value < b.value;
    if (by_name && order.descending) return b.name_key < a.name_key;
    return a.name_key < b.name_key;
  });
  std::vector<FileEntry> sorted;
  sorted.reserve(entries.size());
  for (const Row& r : rows) sorted.push_back(std::move(entries[r.index]));
  entries = std::move(sorted);
}

}  // namespace tlv::server::files
