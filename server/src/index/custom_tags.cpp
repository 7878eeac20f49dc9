// The user's custom tags: creating and deleting them and putting them on pictures (see
// image_index.h). A picture that the index does not hold yet (not scanned so far, or outside
// the scanned folders) is read and added when a tag is put on it, so the tag has a row to stay on.
#include <tlv/text.h>

#include "index/index_state.h"
#include "index/picture_reader.h"
#include "index/picture_store.h"

namespace tlv::server::index {
namespace {

// Longer names are refused: a tag name is shown on chips and menu entries.
constexpr std::size_t kMaxTagNameBytes = 256;
// The favourites tag behind the heart on every picture: it exists from the first start and the
// UI relies on it, so it cannot be deleted.
constexpr std::string_view kFavouriteTag = "like";

nlohmann::json tag_json(Statement& st) {
  return {{"id", st.int64(0)}, {"name", st.text(1)}, {"type", st.text(2)}, {"count", st.int64(3)}};
}

void require_custom(Database& db, long long tag_id) {
  auto st = db.prepare("SELECT type FROM tag WHERE id = ?1");
  st.bind(1, static_cast<std::int64_t>(tag_id));
  if (!st.step()) throw not_found("No tag has the id " + std::to_string(tag_id) + ".");
  if (st.text(0) != kCustomType) {
    throw bad_request("The tag " + std::to_string(tag_id) + " is not a custom tag.");
  }
}

// The picture's id, reading and adding it when the index does not hold it; 404 when there is
// no such picture on disk.
std::int64_t picture_id(ImageIndex::State& s, PictureStore& store, const std::filesystem::path& p) {
  std::string path = normal_path(p);
  if (auto id = store.id_of(path)) return *id;
  auto st = stat_file(path);
  std::string name = std::filesystem::path(path).filename().string();
  if (!st || !is_indexed_picture(name)) throw not_found("There is no picture at " + path + ".");
  std::int64_t folder =
      s.covered(path) ? store.folder_id(std::filesystem::path(path).parent_path().generic_string())
                      : 0;
  PictureRow row = read_picture_row(path, name, folder, *st);
  return store.put(row, derive_tags(row.exif));
}

}  // namespace

nlohmann::json ImageIndex::all_custom_tags() const {
  auto db = state_->reader();
  auto st = db->prepare("SELECT id, name, type, count FROM tag WHERE type = 'custom' ORDER BY id");
  nlohmann::json out = nlohmann::json::array();
  while (st.step()) out.push_back(tag_json(st));
  return out;
}

nlohmann::json ImageIndex::add_custom_tag(const std::string& raw) {
  std::string name = std::string(tlv::trim(raw));
  if (name.empty()) throw bad_request("A tag name cannot be empty.");
  if (name.size() > kMaxTagNameBytes) {
    throw bad_request("A tag name is at most " + std::to_string(kMaxTagNameBytes) + " bytes long.");
  }
  std::lock_guard lk(state_->write_mutex);
  Database& db = *state_->writer;
  Transaction tx(db);
  auto find = db.prepare(
      "SELECT id, name, type, count FROM tag WHERE name = ?1 "
      "ORDER BY type = 'custom' DESC, count DESC, id LIMIT 1");
  find.bind(1, name);
  if (find.step()) return tag_json(find);
  find.reset();
  auto ins = db.prepare("INSERT INTO tag(name, type) VALUES (?1, 'custom')");
  ins.bind(1, name).run();
  nlohmann::json tag = {
      {"id", db.last_insert_id()}, {"name", name}, {"type", kCustomType}, {"count", 0}};
  tx.commit();
  return tag;
}

void ImageIndex::remove_custom_tag(long long tag_id) {
  std::lock_guard lk(state_->write_mutex);
  Database& db = *state_->writer;
  Transaction tx(db);
  require_custom(db, tag_id);
  auto name = db.prepare("SELECT name FROM tag WHERE id = ?1");
  name.bind(1, static_cast<std::int64_t>(tag_id));
  if (name.step() && name.text(0) == kFavouriteTag) {
    throw bad_request("The tag \"like\" holds the favourites and cannot be deleted.");
  }
  auto links = db.prepare("DELETE FROM image_tag WHERE tag_id = ?1 AND custom");
  links.bind(1, static_cast<std::int64_t>(tag_id)).run();
  auto del = db.prepare("DELETE FROM tag WHERE id = ?1");
  del.bind(1, static_cast<std::int64_t>(tag_id)).run();
  tx.commit();
}

bool ImageIndex::toggle_custom_tag(long long tag_id, const std::filesystem::path& picture) {
  std::lock_guard lk(state_->write_mutex);
  Database& db = *state_->writer;
  Transaction tx(db);
  require_custom(db, tag_id);
  PictureStore store(db);
  std::int64_t id = picture_id(*state_, store, picture);
  bool removed = store.unlink(id, tag_id);
  if (!removed) store.link(id, tag_id);
  store.flush(state_->text_index_writable());
  tx.commit();
  return removed;
}

void ImageIndex::set_custom_tag(long long tag_id,
                                const std::vector<std::filesystem::path>& pictures, bool add) {
  std::lock_guard lk(state_->write_mutex);
  Database& db = *state_->writer;
  Transaction tx(db);
  require_custom(db, tag_id);
  PictureStore store(db);
  for (const auto& p : pictures) {
    if (add) {
      store.link(picture_id(*state_, store, p), tag_id);
    } else if (auto id = store.id_of(normal_path(p))) {
      store.unlink(*id, tag_id);
    }
  }
  store.flush(state_->text_index_writable());
  tx.commit();
}

}  // namespace tlv::server::index
