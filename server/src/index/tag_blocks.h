// Every tag's pictures as bitmaps over blocks of picture ids (table tag_block), so that a query
// whose tags are all common finds the few pictures carrying them all without walking every
// picture. A set bit means "may carry the tag": links that go leave their bit, so the pictures
// found are candidates that the query checks against image_tag. Every new link sets its bit in
// the same transaction (PictureStore writes them through a TagBlockWriter), which is what keeps
// the candidates a superset of the answer.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "index/database.h"

namespace tlv::server::index {

//! Picture ids per block: a block's bitmap is 512 bytes.
inline constexpr std::int64_t kTagBlockIds = 4096;

//! Bits of new links gathered in memory and ORed into tag_block by write().
class TagBlockWriter {
 public:
  void add(std::int64_t tag_id, std::int64_t image_id);
  //! ORs what add() gathered into the table and forgets it. Always the same `db`: its
  //! statements stay prepared from the first call on.
  void write(Database& db);

 private:
  struct Key {
    std::int64_t tag_id, block;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<std::int64_t>()(k.tag_id * 1'000'003 + k.block);
    }
  };
  std::unordered_map<Key, std::vector<std::uint64_t>, KeyHash> pending_;
  // The block each small tag id wrote last, so that the links of a batch (one picture's tags,
  // then the next picture's, all in few blocks) skip the hash lookup. Entries of pending_ stay
  // where they are when it grows.
  struct Recent {
    std::int64_t block = -1;
    std::vector<std::uint64_t>* words = nullptr;
  };
  std::vector<Recent> recent_;
  std::optional<Statement> read_, put_;
};

//! Sets the bit of every link in image_tag: how a migration fills tag_block for the links
//! written before it existed.
void fill_tag_blocks(Database& db);

//! The pictures whose bit is set for every one of `tags`, highest id first; nullopt once there
//! are more than `limit` of them.
std::optional<std::vector<std::int64_t>> tag_block_candidates(Database& db,
                                                              const std::vector<long long>& tags,
                                                              std::size_t limit);

}  // namespace tlv::server::index
