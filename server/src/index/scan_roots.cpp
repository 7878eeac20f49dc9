// The covered-folder rule shared by the scanner and /files (see scan_roots.h).
#include "index/scan_roots.h"

#include <algorithm>

#include "common/web_ui_keys.h"

namespace tlv::server::index {

// Works on the text alone, so symlinks stay unresolved and the path need not exist. Trailing
// slashes go because is_inside expects a folder without one; a bare "/" is kept.
std::string normal_path(const std::filesystem::path& p) {
  std::filesystem::path abs = p.is_absolute() ? p : std::filesystem::absolute(p);
  std::string s = abs.lexically_normal().generic_string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Strict containment of normalised paths: a folder is not inside itself, and the slash check keeps
// "/a/bc" out of "/a/b". "/" needs its own case since it already ends in the separator.
bool is_inside(std::string_view path, std::string_view folder) {
  if (folder == "/") return path.size() > 1 && path.front() == '/';
  return path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/';
}

std::vector<std::string> scan_roots(const nlohmann::json& webui_settings,
                                    const std::filesystem::path& sd_cwd,
                                    const std::vector<std::filesystem::path>& extra_scanned) {
  std::vector<std::string> all;
  if (webui_settings.is_object()) {
    for (const char* key : kWebUiOutputKeys) {
      auto it = webui_settings.find(key);
      if (it == webui_settings.end() || !it->is_string()) continue;
      std::string value = it->get<std::string>();
      if (value.empty()) continue;
      std::filesystem::path p(value);
      // With an empty sd_cwd, normal_path resolves the value against this process's working
      // directory instead.
      if (p.is_relative() && !sd_cwd.empty()) p = sd_cwd / p;
      all.push_back(normal_path(p));
    }
  }
  for (const auto& p : extra_scanned) {
    if (!p.empty()) all.push_back(normal_path(p));
  }
  // Sorting puts a parent before its children, so one forward pass suffices.
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  std::vector<std::string> roots;
  for (const auto& p : all) {
    // Checks every root, not just the last: "/a-b" sorts between "/a" and "/a/c".
    bool nested = std::any_of(roots.begin(), roots.end(),
                              [&](const std::string& r) { return is_inside(p, r); });
    if (!nested) roots.push_back(p);
  }
  return roots;
}

}  // namespace tlv::server::index
