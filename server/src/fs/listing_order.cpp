// The sorted order of a /files listing; see listing_order.h.
#include "fs/listing_order.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace tlv::server::files {

namespace {

// Keys per thread of the key building, and the most threads one listing takes (as many as the
// folder's stat).
constexpr std::size_t kKeysPerThread = 4000;
constexpr std::size_t kMaxThreads = 4;
// Longer than any language tag a browser reports, and short enough that a bogus one costs
// nothing.
constexpr std::size_t kMaxLocaleLength = 35;
// Collators a thread keeps, one per language tag asked for; more tags than any household of
// browsers uses start the cache afresh instead of growing it.
constexpr std::size_t kMaxCollatorsPerThread = 8;

// The pane compares names with the browser's collator (numeric, base strength); ICU's root
// collation with the same two settings gives the same order, and its sort keys make each
// comparison one memcmp.
std::unique_ptr<icu::Collator> make_name_collator(const std::string& locale) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale where = icu::Locale::getRoot();
  if (!locale.empty()) {
    icu::Locale tagged = icu::Locale::forLanguageTag(locale, status);
    if (U_SUCCESS(status) && !tagged.isBogus()) where = tagged;
    status = U_ZERO_ERROR;
  }
  std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(where, status));
  if (U_FAILURE(status) || !c) return nullptr;
  c->setStrength(icu::Collator::PRIMARY);
  c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  return U_FAILURE(status) ? nullptr : std::move(c);
}

// Appends the collation key of `name` to `keys`.
void append_name_key(const icu::Collator* collator, const std::string& name, std::string& keys) {
  if (!collator) {
    keys += name;
    return;
  }
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
  const std::size_t at = keys.size();
  std::size_t room = name.size() * 2 + 16;
  for (;;) {
    keys.resize(at + room);
    const int32_t need = collator->getSortKey(
        text, reinterpret_cast<std::uint8_t*>(keys.data() + at), static_cast<int32_t>(room));
    if (need <= static_cast<int32_t>(room)) {
      keys.resize(at + (need > 0 ? need - 1 : 0));  // without the terminating zero byte
      return;
    }
    room = static_cast<std::size_t>(need);
  }
}

// Runs work(begin, end) over [0, count) in a few slices side by side: a collation key costs
// about a microsecond, and 100,000 of them are the bulk of sorting a big folder by name.
void parallel_for(std::size_t count, const std::function<void(std::size_t, std::size_t)>& work) {
  const std::size_t threads = std::clamp<std::size_t>(count / kKeysPerThread, 1, kMaxThreads);
  const std::size_t step = (count + threads - 1) / threads;
  std::vector<std::thread> workers;
  for (std::size_t t = 1; t < threads; ++t) {
    workers.emplace_back(work, t * step, std::min(count, (t + 1) * step));
  }
  work(0, std::min(count, step));
  for (auto& w : workers) w.join();
}

}  // namespace

std::optional<ListingOrder> parse_listing_order(std::string_view method, std::string_view locale) {
  const std::size_t dash = method.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view key = method.substr(0, dash);
  const std::string_view direction = method.substr(dash + 1);
  if (direction != "asc" && direction != "desc") return std::nullopt;
  ListingOrder order;
  order.descending = direction == "desc";
  // A language tag is letters, digits and hyphens; anything else falls back to root collation.
  const bool tag_like =
      locale.size() <= kMaxLocaleLength && std::all_of(locale.begin(), locale.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
      });
  if (tag_like) order.locale = std::string(locale);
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
  const std::size_t n = entries.size();
  std::vector<std::int64_t> value(n, 0);  // the key's number; 0 throughout for name order
  for (std::size_t i = 0; i < n; ++i) {
    const FileEntry& e = entries[i];
    if (order.key == SortKey::kDate) value[i] = e.modified;
    if (order.key == SortKey::kCreated) value[i] = e.created;
    if (order.key == SortKey::kSize) value[i] = e.is_dir ? 0 : static_cast<std::int64_t>(e.bytes);
  }
  // Indices are sorted, not entries, so a step moves four bytes; the index itself ends every
  // tie, which keeps the folder's own order among equal names as a stable sort would.
  std::vector<std::uint32_t> idx(n);
  std::iota(idx.begin(), idx.end(), 0u);
  const bool value_desc = order.key != SortKey::kName && order.descending;
  std::sort(idx.begin(), idx.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (entries[a].is_dir != entries[b].is_dir) return entries[a].is_dir;
    if (value[a] != value[b]) return value_desc ? value[a] > value[b] : value[a] < value[b];
    return a < b;
  });
  // Runs equal so far are put in name order; only their names need a collation key, so a
  // time order with few equal seconds computes almost none.
  const bool names_desc = order.key == SortKey::kName && order.descending;
  auto same_group = [&](std::uint32_t a, std::uint32_t b) {
    return entries[a].is_dir == entries[b].is_dir && value[a] == value[b];
  };
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // [begin, end) in idx, of 2 or more
  std::vector<std::uint32_t> need_key;
  for (std::size_t begin = 0; begin < n;) {
    std::size_t end = begin + 1;
    while (end < n && same_group(idx[begin], idx[end])) ++end;
    if (end - begin > 1) {
      runs.emplace_back(begin, end);
      need_key.insert(need_key.end(), idx.begin() + begin, idx.begin() + end);
    }
    begin = end;
  }
  std::vector<std::string> name_key(n);
  parallel_for(need_key.size(), [&](std::size_t begin, std::size_t end) {
    // One collator per thread and locale: a collator is not to be shared between threads.
    thread_local std::map<std::string, std::unique_ptr<icu::Collator>> collators;
    if (collators.size() >= kMaxCollatorsPerThread && !collators.contains(order.locale)) {
      collators.clear();
    }
    auto [at, added] = collators.try_emplace(order.locale);
    if (added) at->second = make_name_collator(order.locale);
    const std::unique_ptr<icu::Collator>& collator = at->second;
    for (std::size_t k = begin; k < end; ++k) {
      std::string& key = name_key[need_key[k]];
      append_name_key(collator.get(), entries[need_key[k]].name, key);
    }
  });
  for (const auto& [begin, end] : runs) {
    std::sort(idx.begin() + begin, idx.begin() + end, [&](std::uint32_t a, std::uint32_t b) {
      const int c = name_key[a].compare(name_key[b]);
      if (c != 0) return names_desc ? c > 0 : c < 0;
      return a < b;
    });
  }
  // The permutation is applied in place, one cycle at a time: entries are swapped, never
  // copied into a second vector.
  for (std::size_t i = 0; i < n; ++i) {
    if (idx[i] == i) continue;
    std::size_t hole = i;
    FileEntry held = std::move(entries[i]);
    while (idx[hole] != i) {
      const std::size_t from = idx[hole];
      entries[hole] = std::move(entries[from]);
      idx[hole] = static_cast<std::uint32_t>(hole);
      hole = from;
    }
    entries[hole] = std::move(held);
    idx[hole] = static_cast<std::uint32_t>(hole);
  }
}

}  // namespace tlv::server::files
