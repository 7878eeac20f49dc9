// Reads the web UI installation's config.json; see web_ui_config.h.
#include "config/web_ui_config.h"

#include <fstream>
#include <iterator>

#include "common/web_ui_keys.h"
#include "config/options.h"

namespace tlv::server {

namespace fs = std::filesystem;

// Turns the installation's config.json into a list of absolute output folders. read_web_ui_config
// answers with an object even for broken JSON, which parses to a discarded value instead of
// throwing, so web_ui_output_folders can look keys up directly. Relative folders are resolved
// against the path from web_ui_cwd.
nlohmann::json read_web_ui_config(const fs::path& dir) {
  if (dir.empty()) return nlohmann::json::object();
  std::ifstream in(dir / "config.json", std::ios::binary);
  if (!in) return nlohmann::json::object();
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto config = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  return config.is_object() ? config : nlohmann::json::object();
}

fs::path web_ui_cwd(const ServerOptions& options) {
  std::error_code ec;
  if (!options.sd_webui_dir.empty()) return fs::absolute(options.sd_webui_dir, ec);
  return fs::current_path(ec);
}

std::vector<fs::path> web_ui_output_folders(const nlohmann::json& config, const fs::path& cwd) {
  std::vector<fs::path> out;
  for (const char* key : kWebUiOutputKeys) {
    const auto it = config.find(key);
    if (it == config.end() || !it->is_string()) continue;
    const std::string value = it->get<std::string>();
    // An empty value joined to `cwd` would name the working folder itself as an output folder.
    if (value.find_first_not_of(" \t") == std::string::npos) continue;
    const fs::path p(value);
    // Normalised as text only, without touching the disk: "../out" under /srv/ui becomes /srv/out,
    // and links stay unresolved.
    out.push_back((p.is_absolute() ? p : cwd / p).lexically_normal());
  }
  return out;
}

}  // namespace tlv::server
