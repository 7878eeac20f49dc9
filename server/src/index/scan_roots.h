// Which folders the index covers: the web UI's output folders (resolved against its working
// folder), the added folders of type "scanned" and --extra_paths. The scanner walks them;
// ImageIndex::is_under_scanned_path answers /files with the same rule.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tlv::server::index {

//! Absolute, lexically normal, '/'-separated, without a trailing separator (except "/").
std::string normal_path(const std::filesystem::path& p);

//! True when `path` lies strictly inside `folder` (both normal_path forms): "/a/b" is inside
//! "/a" but "/ab" is not.
bool is_inside(std::string_view path, std::string_view folder);

//! The covered folders, in normal_path form, each once, none inside another. `extra_scanned`
//! holds --extra_paths and the added folders of type "scanned". Folders that do not exist are
//! kept: they are not walked, but a file later moved there counts as covered.
std::vector<std::string> scan_roots(const nlohmann::json& webui_settings,
                                    const std::filesystem::path& sd_cwd,
                                    const std::vector<std::filesystem::path>& extra_scanned);

}  // namespace tlv::server::index
