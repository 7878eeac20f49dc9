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

// This thread's collator for `locale` (null when ICU has none): one per thread and locale, as a
// collator is not to be shared between threads.
const icu::Collator* thread_collator(const std::string& locale) {
  thread_local std::map<std::string, std::unique_ptr<icu::Collator>> collators;
  if (collators.size() >= kMaxCollatorsPerThread && !collators.contains(locale)) {
    collators.clear();
  }
  auto [at, added] = collators.try_emplace(locale);
  if (added) at->second = make_name_collator(locale);
  return at->second.get();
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

// The number an order compares before names; 0 throughout for name order.
std::int64_t order_value(const FileEntry& e, SortKey key) {
  switch (key) {
    case SortKey::kDate:
      return e.modified;
    case SortKey::kCreated:
      return e.created;
    case SortKey::kSize:
      return e.is_dir ? 0 : static_cast<std::int64_t>(e.bytes);
    case SortKey::kName:
      break;
  }
  return 0;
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
  std::vector<std::int64_t> value(n);
  for (std::size_t i = 0; i < n; ++i) value[i] = order_value(entries[i], order.key);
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
    const icu::Collator* collator = thread_collator(order.locale);
    for (std::size_t k = begin; k < end; ++k) {
      std::string& key = name_key[need_key[k]];
      append_name_key(collator, entries[need_key[k]].name, key);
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

std::vector<std::uint32_t> first_in_order(const std::vector<FileEntry>& entries, ListingOrder order,
                                          std::size_t count) {
  const std::size_t n = entries.size();
  count = std::min(count, n);
  if (count == 0) return {};
  const bool value_desc = order.key != SortKey::kName && order.descending;
  const bool names_desc = order.key == SortKey::kName && order.descending;
  // The same order as sort_listing's, with names compared directly instead of through keys (ICU
  // makes the two agree): the first few of a big folder need only about one comparison per
  // entry, where keys would cost one collation key per entry of every tied run.
  auto before = [&](const icu::Collator* collator, std::uint32_t a, std::uint32_t b) {
    const FileEntry& x = entries[a];
    const FileEntry& y = entries[b];
    if (x.is_dir != y.is_dir) return x.is_dir;
    const std::int64_t vx = order_value(x, order.key);
    const std::int64_t vy = order_value(y, order.key);
    if (vx != vy) return value_desc ? vx > vy : vx < vy;
    int c = 0;
    if (collator) {
      UErrorCode status = U_ZERO_ERROR;
      c = collator->compareUTF8(x.name, y.name, status);
    } else {
      c = x.name.compare(y.name);
      c = c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (c != 0) return names_desc ? c > 0 : c < 0;
    return a < b;
  };
  // Each slice keeps its own first `count` in a heap whose top is the last of them; the slices'
  // picks are then merged.
  const std::size_t slices = std::clamp<std::size_t>(n / kKeysPerThread, 1, kMaxThreads);
  std::vector<std::vector<std::uint32_t>> picks(slices);
  const std::size_t step = (n + slices - 1) / slices;
  parallel_for(n, [&](std::size_t begin, std::size_t end) {
    const icu::Collator* collator = thread_collator(order.locale);
    auto less = [&](std::uint32_t a, std::uint32_t b) { return before(collator, a, b); };
    std::vector<std::uint32_t>& heap = picks[begin / step];
    heap.reserve(count);
    for (std::size_t i = begin; i < end; ++i) {
      const auto at = static_cast<std::uint32_t>(i);
      if (heap.size() < count) {
        heap.push_back(at);
        std::push_heap(heap.begin(), heap.end(), less);
      } else if (less(at, heap.front())) {
        std::pop_heap(heap.begin(), heap.end(), less);
        heap.back() = at;
        std::push_heap(heap.begin(), heap.end(), less);
      }
    }
  });
  std::vector<std::uint32_t> first;
  for (const auto& p : picks) first.insert(first.end(), p.begin(), p.end());
  const icu::Collator* collator = thread_collator(order.locale);
  auto less = [&](std::uint32_t a, std::uint32_t b) { return before(collator, a, b); };
  std::partial_sort(first.begin(), first.begin() + count, first.end(), less);
  first.resize(count);
  return first;
}

}  // namespace tlv::server::files
