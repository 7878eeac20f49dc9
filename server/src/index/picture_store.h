// The write side of the index: pictures in and out with their tags, keeping every tag's count
// exact. Used on the one writer connection by the scanner, the file-event hook and the custom
// tag endpoints, always inside a Transaction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "index/database.h"
#include "index/tag_blocks.h"
#include "index/tag_dictionary.h"
#include "index/tags.h"

namespace tlv::server::index {

inline constexpr std::string_view kCustomType = "custom";

//! One picture as the index stores it.
struct PictureRow {
  std::string path;            // normal_path form
  std::int64_t folder_id = 0;  // 0: outside the scanned folders (kept for its custom tags)
  std::string name;
  std::int64_t bytes = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t btime_ns = 0;
  int width = 0;
  int height = 0;
  std::string exif;
  std::int64_t fingerprint = 0;  // file_fingerprint(); 0 when it could not be read
};

//! File facts from one stat: size and times in nanoseconds. Empty when the file is gone.
struct FileStat {
  std::int64_t bytes = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t btime_ns = 0;  // birth time where the file system keeps one, else change time
};
std::optional<FileStat> stat_file(const std::filesystem::path& p);

class PictureStore {
 public:
  explicit PictureStore(Database& db);

  //! Inserts or replaces the picture of that path; its derived tags become `tags`, its custom
  //! tags stay. Returns the picture's id.
  std::int64_t put(const PictureRow& row, const std::vector<DerivedTag>& tags);
  //! The same with the tags as numbered by `dictionary` (the same one for the store's life),
  //! each number's tag looked up once.
  std::int64_t put(const PictureRow& row, const std::vector<std::uint32_t>& keys,
                   const TagDictionary& dictionary);
  //! Removes pictures with their tag links.
  void remove(const std::vector<std::int64_t>& ids);
  std::optional<std::int64_t> id_of(std::string_view path);

  //! The folder's id, created (never scanned yet) when missing.
  std::int64_t folder_id(std::string_view path);

  //! Links or unlinks one tag; returns whether anything changed.
  bool link(std::int64_t image_id, std::int64_t tag_id);
  bool unlink(std::int64_t image_id, std::int64_t tag_id);

  //! Writes the pending count changes and, unless `text` is false, brings the text index up
  //! to date; call before committing. (The text index is caught up by any later flush.)
  void flush(bool text = true);

 private:
  //! A tag's id and whether its links go into the index by tag (tag.by_tag).
  struct TagRef {
    std::int64_t id = 0;
    bool by_tag = false;
  };
  struct PendingLink {
    std::int64_t image_id, tag_id;
    bool by_tag;
  };
  TagRef tag_ref(const DerivedTag& t);
  //! Inserts or updates the row; returns its id, with its derived tags in old_tags_ when it
  //! was there before.
  std::int64_t write_row(const PictureRow& row);
  //! Makes new_tags_ the picture's derived tags.
  void link_new_tags(std::int64_t id);
  void flush_links();

  Database& db_;
  Statement upsert_;
  Statement id_of_path_;
  Statement select_tags_;
  Statement insert_link_;
  Statement delete_link_;
  Statement find_tag_;
  Statement insert_tag_;
  Statement bump_count_;
  Statement insert_links_;
  std::vector<PendingLink> pending_links_;           // for flush()
  TagBlockWriter blocks_;                            // the bits of links written
  std::unordered_map<std::string, TagRef> tag_ids_;  // type + '\0' + name
  std::vector<TagRef> by_key_;                       // by TagDictionary number; id 0: not yet
  std::unordered_set<std::int64_t> left_index_;      // tags of tag_ids_ that left the index by tag
  std::string key_;                                  // lookup buffer of tag_ids_
  std::vector<std::int64_t> old_tags_;               // put()'s, kept for their memory
  std::vector<TagRef> new_tags_;
  std::unordered_map<std::int64_t, std::int64_t> deltas_;  // tag id -> count change
};

}  // namespace tlv::server::index
