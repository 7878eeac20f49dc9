// Custom tags that follow a picture moved or renamed outside the app. An update sees such a
// picture as one that left and one that arrived; before the rows that left are dropped, their
// custom tags are remembered by content fingerprint, and a picture arriving in the same update
// with the same size and fingerprint takes them over. Used by the scanner.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "index/database.h"
#include "index/picture_store.h"

namespace tlv::server::index {

class MovedPictures {
 public:
  //! Remembers the custom tags of the pictures `ids`, which are about to leave the index.
  void remember(Database& db, const std::vector<std::int64_t>& ids);
  //! Puts the custom tags of one remembered picture of the same size and fingerprint on the
  //! picture `id`; each remembered picture hands its tags over once.
  void hand_over(PictureStore& store, std::int64_t id, const PictureRow& row);
  bool empty() const { return left_.empty(); }

 private:
  // (bytes, fingerprint) -> the custom tag ids of each picture that left with that content.
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::vector<std::int64_t>>> left_;
};

}  // namespace tlv::server::index
