// The Stable Diffusion web UI installation named by --sd_webui_dir: its config.json and the
// output folders it names. Read by /global_setting (routes/core_routes.cpp) and by the app when it
// builds the allowed folders of access control.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

namespace tlv::server {

struct ServerOptions;

//! `dir`/config.json as an object; {} when `dir` is empty or the file is missing or not JSON.
nlohmann::json read_web_ui_config(const std::filesystem::path& dir);

//! The web UI's working folder: --sd_webui_dir when given, else the server's own.
std::filesystem::path web_ui_cwd(const ServerOptions& options);

//! The non-empty output folders of `config` (read_web_ui_config), made absolute against `cwd`
//! (web_ui_cwd).
std::vector<std::filesystem::path> web_ui_output_folders(const nlohmann::json& config,
                                                         const std::filesystem::path& cwd);

}  // namespace tlv::server
