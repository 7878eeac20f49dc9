// The trigrams a MATCH takes (see trigram_choice.h).
#include "index/trigram_choice.h"

#include <algorithm>
#include <numeric>

namespace tlv::server::index {
namespace {

constexpr std::size_t kTrigram = 3;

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

std::vector<std::string> rarest_trigrams(const std::vector<std::string>& trigrams,
                                         const std::vector<std::string>& sample, std::size_t most) {
  // held[t][r]: text r of the sample holds trigram t.
  std::vector<std::vector<bool>> held(trigrams.size(), std::vector<bool>(sample.size()));
  std::vector<std::size_t> count(trigrams.size(), 0);
  for (std::size_t t = 0; t < trigrams.size(); ++t) {
    for (std::size_t r = 0; r < sample.size(); ++r) {
      held[t][r] = sample[r].find(trigrams[t]) != std::string::npos;
      count[t] += held[t][r];
    }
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
    for (std::size_t r = 0; r < sample.size(); ++r) after += left[r] && held[t][r];
    if (!out.empty() && (after == n_left || after * 8 > n_left * 7)) continue;
    out.push_back(trigrams[t]);
    for (std::size_t r = 0; r < sample.size(); ++r) left[r] = left[r] && held[t][r];
    n_left = after;
  }
  return out;
}

}  // namespace tlv::server::index
