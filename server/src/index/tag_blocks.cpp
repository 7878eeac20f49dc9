// Bitmaps of each tag's pictures by block of ids (see tag_blocks.h).
#include "index/tag_blocks.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tlv::server::index {
namespace {

// 4096 ids make 64 words, so a block takes 512 bytes.
constexpr std::size_t kWords = kTagBlockIds / 64;
constexpr std::size_t kBlockBytes = kWords * sizeof(std::uint64_t);
// Tag ids below this have a slot in TagBlockWriter::recent_ (a few hundred KB at most).
constexpr std::int64_t kRecentTags = 1 << 16;

// Copies the blob out of the statement's row: a shorter blob leaves the remaining words zero, a
// longer one is cut at the block size.
std::vector<std::uint64_t> words_of(const Statement& st, int col) {
  std::vector<std::uint64_t> w(kWords, 0);
  std::string_view bytes = st.blob(col);
  if (!bytes.empty()) std::memcpy(w.data(), bytes.data(), std::min(bytes.size(), kBlockBytes));
  return w;
}

}  // namespace

// Picture 5000 falls in block 1 at bit 904, which is bit 8 of word 14.
void TagBlockWriter::add(std::int64_t tag_id, std::int64_t image_id) {
  std::int64_t block = image_id / kTagBlockIds;
  std::vector<std::uint64_t>* words = nullptr;
  Recent* recent = nullptr;
  if (tag_id >= 0 && tag_id < kRecentTags) {
    if (recent_.size() <= static_cast<std::size_t>(tag_id)) recent_.resize(tag_id + 1);
    recent = &recent_[static_cast<std::size_t>(tag_id)];
    // A fresh slot holds block -1, which no picture id from 0 up gives, so it cannot match by
    // accident.
    if (recent->block == block) words = recent->words;
  }
  if (!words) {
    words = &pending_[{tag_id, block}];
    if (words->empty()) words->assign(kWords, 0);
    if (recent) *recent = {block, words};
  }
  std::int64_t bit = image_id % kTagBlockIds;
  (*words)[static_cast<std::size_t>(bit / 64)] |= std::uint64_t{1} << (bit % 64);
}

void TagBlockWriter::write(Database& db) {
  if (pending_.empty()) return;
  if (!read_) {
    read_.emplace(db.prepare("SELECT bits FROM tag_block WHERE tag_id = ?1 AND block = ?2"));
    put_.emplace(
        db.prepare("INSERT OR REPLACE INTO tag_block(tag_id, block, bits) VALUES (?1, ?2, ?3)"));
  }
  Statement& read = *read_;
  Statement& put = *put_;
  // The insert replaces the whole row, so the stored bits must be merged in first or earlier links
  // would vanish from the bitmap.
  for (auto& [key, words] : pending_) {
    read.bind(1, key.tag_id).bind(2, key.block);
    if (read.step()) {
      auto old = words_of(read, 0);
      for (std::size_t k = 0; k < kWords; ++k) words[k] |= old[k];
    }
    read.reset();
    put.bind(1, key.tag_id).bind(2, key.block);
    put.bind_blob(3, words.data(), kBlockBytes);
    put.run();
  }
  pending_.clear();
  // These entries point into `pending_`, so both must be emptied together; otherwise the next
  // add() could write through a dangling pointer.
  recent_.clear();
}

void fill_tag_blocks(Database& db) {
  TagBlockWriter writer;
  auto links = db.prepare("SELECT tag_id, image_id FROM image_tag");
  while (links.step()) writer.add(links.int64(0), links.int64(1));
  writer.write(db);
}

std::optional<std::vector<std::int64_t>> tag_block_candidates(Database& db,
                                                              const std::vector<long long>& tags,
                                                              std::size_t limit) {
  std::vector<Statement> lists;
  std::vector<std::int64_t> heads;
  for (long long tag : tags) {
    lists.push_back(
        db.prepare("SELECT block, bits FROM tag_block WHERE tag_id = ?1 ORDER BY block DESC"));
    lists.back().bind(1, static_cast<std::int64_t>(tag));
    // A tag without rows makes the intersection empty. That is a complete answer, unlike nullopt,
    // which means too many.
    if (!lists.back().step()) return std::vector<std::int64_t>{};
    heads.push_back(lists.back().int64(0));
  }
  std::vector<std::int64_t> found;
  for (;;) {
    // No list has a block above its head: every other one skips down to the lowest head.
    std::int64_t target = *std::min_element(heads.begin(), heads.end());
    bool all_there = true;
    for (std::size_t k = 0; k < lists.size(); ++k) {
      while (heads[k] > target) {
        // An exhausted list has no lower block left to share, so `found` is already complete.
        if (!lists[k].step()) return found;
        heads[k] = lists[k].int64(0);
      }
      all_there = all_there && heads[k] == target;
    }
    // Some head is now below `target`, so the next round aims lower: heads 9 and 7 aim at 7, and
    // if the first list lands on 5, the next target is 5.
    if (!all_there) continue;
    std::vector<std::uint64_t> both = words_of(lists[0], 1);
    for (std::size_t k = 1; k < lists.size(); ++k) {
      auto w = words_of(lists[k], 1);
      for (std::size_t i = 0; i < kWords; ++i) both[i] &= w[i];
    }
    // Words and their bits are taken from the top down, which keeps the ids descending.
    for (std::size_t i = kWords; i-- > 0;) {
      for (std::uint64_t w = both[i]; w != 0;
           w &= ~(std::uint64_t{1} << (63 - std::countl_zero(w)))) {
        // Checked before adding, so exactly `limit` pictures still come back as a list.
        if (found.size() == limit) return std::nullopt;
        // In block 1, word 14 with bit 8 highest has 55 leading zeros: 4096 + 896 + 63 - 55 =
        // 5000.
        found.push_back(target * kTagBlockIds + static_cast<std::int64_t>(i * 64) + 63 -
                        std::countl_zero(w));
      }
    }
    // Every head equals `target` here, so all lists move past the finished block.
    for (std::size_t k = 0; k < lists.size(); ++k) {
      if (!lists[k].step()) return found;
      heads[k] = lists[k].int64(0);
    }
  }
}

}  // namespace tlv::server::index
