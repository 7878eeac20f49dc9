// The trigrams a MATCH takes (see trigram_choice.h).
#include "index/trigram_choice.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <numeric>

namespace tlv::server::index {
namespace {

constexpr std::size_t kTrigram = 3;
// Trigrams judged at most (one bit each); the rest are never taken.
constexpr std::size_t kMaxJudged = 64;
constexpr std::size_t kFilterSlots = 4096;
constexpr std::uint32_t kNoKey = 0xFFFFFFFF;  // a trigram of more than three bytes

std::uint32_t key_of(const char* p) {
  auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])); };
  return b(0) << 16 | b(1) << 8 | b(2);
}

}  // namespace

std::vector<std::string> trigrams_of(std::string_view s) {
  std::vector<std::size_t> starts;  // byte offset of each code point
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((s[i] & 0xC0) != 0x80) starts.push_back(i);
  }
  starts.push_back(s.size());
  std::vector<std::string> out;
  for (std::size_t k = 0; k + kTrigram < starts.size(); ++k) {
    std::string t(s.substr(starts[k], starts[k + kTrigram] - starts[k]));
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(std::move(t));
  }
  return out;
}

std::vector<std::string> rarest_trigrams(const std::vector<std::string>& all,
                                         const std::vector<std::string>& sample, std::size_t most) {
  // Each text's trigrams as one bit per trigram, found in one pass over the text: a trigram of
  // three bytes is a 24-bit key, checked against a filter of the keys before they are compared.
  std::vector<std::string> trigrams(all.begin(), all.begin() + std::min(all.size(), kMaxJudged));
  std::vector<std::uint32_t> keys;
  std::bitset<kFilterSlots> filter;
  for (const auto& t : trigrams) {
    keys.push_back(t.size() == kTrigram ? key_of(t.data()) : kNoKey);
    if (t.size() == kTrigram) filter.set(keys.back() % kFilterSlots);
  }
  std::vector<std::uint64_t> held(sample.size(), 0);
  for (std::size_t r = 0; r < sample.size(); ++r) {
    const std::string& text = sample[r];
    for (std::size_t i = 0; i + kTrigram <= text.size(); ++i) {
      std::uint32_t k = key_of(text.data() + i);
      if (!filter.test(k % kFilterSlots)) continue;
      for (std::size_t t = 0; t < keys.size(); ++t) {
        if (keys[t] == k) held[r] |= std::uint64_t{1} << t;
      }
    }
    for (std::size_t t = 0; t < keys.size(); ++t) {
      if (keys[t] == kNoKey && text.find(trigrams[t]) != std::string::npos) {
        held[r] |= std::uint64_t{1} << t;
      }
    }
  }
  std::vector<std::size_t> count(trigrams.size(), 0);
  for (std::uint64_t h : held) {
    for (std::size_t t = 0; t < trigrams.size(); ++t) count[t] += (h >> t) & 1;
  }
  std::vector<std::string> out;
  // Trigrams the sample never meets have short lists: all of them cost little together, and
  // a common one taken beside them could narrow nothing the sample can see.
  for (std::size_t t = 0; t < trigrams.size() && out.size() < most; ++t) {
    if (count[t] == 0) out.push_back(trigrams[t]);
  }
  if (!out.empty()) return out;
  std::vector<std::size_t> order(trigrams.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return count[a] < count[b]; });
  // The texts holding every trigram taken so far; a trigram that leaves nearly all of them
  // costs its list and narrows little (trigrams that overlap come together).
  std::vector<bool> left(sample.size(), true);
  std::size_t n_left = sample.size();
  for (std::size_t t : order) {
    if (out.size() == most) break;
    std::size_t after = 0;
    for (std::size_t r = 0; r < sample.size(); ++r) after += left[r] && ((held[r] >> t) & 1);
    if (!out.empty() && (after == n_left || after * 8 > n_left * 7)) continue;
    out.push_back(trigrams[t]);
    for (std::size_t r = 0; r < sample.size(); ++r) left[r] = left[r] && ((held[r] >> t) & 1);
    n_left = after;
  }
  return out;
}

}  // namespace tlv::server::index
