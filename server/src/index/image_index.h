// The image index of tlv_api_server: an SQLite database in the data folder holding the pictures
// under the scanned folders, their tags and the user's custom tags. ApiServer (app/) builds one
// ImageIndex; the /db endpoints (routes/db_routes.cpp), /global_setting and /files reach it
// through the ServerContext.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/errors.h"
#include "index/search_text.h"
#include "ops/file_events.h"

namespace tlv::server::index {

class Database;
class Scanner;

//! What a running update has done so far; read by GET /db/update_progress.
struct UpdateProgress {
  bool running = false;
  std::string phase = "idle";  // "idle", "walking", "reading", "finishing"
  std::size_t done = 0;        // pictures read so far
  std::size_t total = 0;       // pictures found new or changed
};

class ImageIndex {
 public:
  struct Config {
    std::filesystem::path data_dir;
    std::filesystem::path sd_cwd;
    nlohmann::json webui_settings;                     // config.json of the web UI or {}
    std::vector<std::filesystem::path> extra_scanned;  // --extra_paths
    //! Throws std::invalid_argument when data_dir is empty.
    void validate() const;
  };

  //! Opens or creates <data_dir>/tolvane.db (WAL) and migrates it to the current schema.
  //! Throws std::runtime_error when the database cannot be opened or is of a newer schema.
  explicit ImageIndex(Config config);
  ~ImageIndex();
  ImageIndex(const ImageIndex&) = delete;
  ImageIndex& operator=(const ImageIndex&) = delete;

  //! The added folders as /global_setting returns them: [{"path", "type"}].
  nlohmann::json extra_paths() const;
  //! Every tag of type "custom" ({"id","name","type","count"}); "like" exists from the first start.
  nlohmann::json all_custom_tags() const;
  //! True when the path lies under a scanned folder (the folder itself excluded).
  bool is_under_scanned_path(const std::filesystem::path& path) const;
  //! The hook that file operations call after they changed the disk.
  FileEvents& file_events();
  //! Lets a running update finish its current batch, then closes the database.
  void close();

  // ---- what the /db endpoints call (db_routes.cpp) ----

  //! {"img_count", "expired", "tags", "tag_totals", "last_update_ms"}: "tags" holds the most
  //! used tags of each type (all custom tags), "tag_totals" how many tags each type has
  //! (search_tags finds the rest); "last_update_ms" the end of the last complete update, null
  //! before the first.
  nlohmann::json basic_info();
  //! {"tags", "total"}: the tags whose name holds `query` (case-insensitive; "" matches every
  //! tag), of `type` unless that is empty, most used first, `limit` (0: a default page) from
  //! `offset`. Throws ApiError 400 for a limit out of range or a negative offset.
  nlohmann::json search_tags(const std::string& query, const std::string& type, std::int64_t limit,
                             std::int64_t offset);
  //! {"expired", "dirs": [folders added or changed since the last update]}.
  nlohmann::json expired_dirs();
  //! Brings the index up to date; a call while another runs waits for that run.
  void update();
  //! Re-reads every picture and drops tags that no picture carries, custom tags excepted.
  void rebuild();
  UpdateProgress progress() const;

  //! One page of pictures matching the tag query: {"files", "cursor": {"has_next", "next_cursor"}};
  //! with `count_only`, {"total"}: how many pictures match in all.
  //! Throws ApiError 400 for a cursor that does not parse.
  nlohmann::json match_by_tags(const std::vector<long long>& and_tags,
                               const std::vector<long long>& or_tags,
                               const std::vector<long long>& not_tags,
                               const std::vector<std::string>& folder_paths,
                               const std::string& cursor, bool count_only = false);
  //! One page of pictures whose text in the options' scope holds `substr` (spaces around it
  //! ignored; letter case too unless the options say otherwise, for any alphabet), or matches
  //! `regexp` when that is not empty; with `count_only`, {"total"}. Throws ApiError 400 for an
  //! invalid expression.
  nlohmann::json search(const std::string& substr, const std::string& regexp,
                        const std::vector<std::string>& folder_paths, const std::string& cursor,
                        const SearchOptions& options = {}, bool count_only = false);
  //! Groups of pictures with the same size and content fingerprint:
  //! {"groups": [{"bytes", "files": [FileEntry...]}], "truncated"}, biggest files first.
  nlohmann::json duplicates();

  //! The tag of that name whatever its type, else a new custom tag. Throws 400 for a blank name.
  nlohmann::json add_custom_tag(const std::string& name);
  //! Throws 404 when no custom tag has that id.
  void remove_custom_tag(long long tag_id);
  //! Returns true when the tag was taken off. Throws 404 for a missing tag or picture.
  bool toggle_custom_tag(long long tag_id, const std::filesystem::path& picture);
  void set_custom_tag(long long tag_id, const std::vector<std::filesystem::path>& pictures,
                      bool add);
  //! {path: [Tag...]} for the indexed pictures among `paths`.
  nlohmann::json image_tags(const std::vector<std::string>& paths);

  //! Throws 400 when the folder does not exist or the type is not "scanned" or "walk".
  void add_extra_path(const std::filesystem::path& folder, const std::string& type);
  //! Throws 400 for a folder of the command line (Config::extra_scanned): it would stay.
  void remove_extra_path(const std::filesystem::path& folder, const std::string& type);

  struct State;  // the inside, shared by the index's own sources (index_state.h)

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tlv::server::index
