// MovedPictures (see moved_pictures.h).
#include "index/moved_pictures.h"

namespace tlv::server::index {

// Carries custom tags across a change of path, keyed by content. remember() reads the image and
// image_tag rows, so it has to run before they are deleted; hand_over() later links the tags to
// the arriving row. Both pass over fingerprint 0, so such pictures never match each other.
void MovedPictures::remember(Database& db, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return;
  auto pic = db.prepare("SELECT bytes, fingerprint FROM image WHERE id = ?1 AND fingerprint <> 0");
  auto custom = db.prepare(
      "SELECT it.tag_id FROM image_tag it JOIN tag t ON t.id = it.tag_id "
      "WHERE it.image_id = ?1 AND t.type = 'custom'");
  for (std::int64_t id : ids) {
    pic.bind(1, id);
    if (!pic.step()) {
      pic.reset();
      continue;
    }
    std::pair key{pic.int64(0), pic.int64(1)};
    pic.reset();
    std::vector<std::int64_t> tags;
    custom.bind(1, id);
    while (custom.step()) tags.push_back(custom.int64(0));
    custom.reset();
    if (!tags.empty()) left_[key].push_back(std::move(tags));
  }
}

void MovedPictures::hand_over(PictureStore& store, std::int64_t id, const PictureRow& row) {
  if (row.fingerprint == 0) return;
  auto it = left_.find({row.bytes, row.fingerprint});
  if (it == left_.end()) return;
  for (std::int64_t tag : it->second.back()) store.link(id, tag);
  // Two identical pictures that left give two entries: the first arrival takes the later one, the
  // second the other. Erasing the emptied key keeps back() valid and lets empty() become true.
  it->second.pop_back();
  if (it->second.empty()) left_.erase(it);
}

}  // namespace tlv::server::index
