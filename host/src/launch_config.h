// The launch-configuration file app.conf.json: which Stable Diffusion web UI folder the API
// server is to use. Read once by main() at start-up; the page writes and deletes the file
// through the host's file services.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tlv::host {

inline constexpr char kLaunchConfigFile[] = "app.conf.json";

struct Config {
  std::string sdwebui_dir;  // the folder as written in the file; "" means none
};

//! Parses the file's text strictly: one JSON object with white space around it and nothing
//! else, whose member `sdwebui_dir` appears exactly once and is a string. Other members are
//! ignored. Any other text gives an empty `sdwebui_dir`; never throws.
Config parse_launch_config(std::string_view text);

//! What is wrong with `config` that the user must hear of at start-up: the configured web UI
//! folder is not (or no longer) a folder. nullopt when nothing is; never throws. The server is
//! started with the folder all the same, so the settings page can still change it.
std::optional<std::string> launch_config_problem(const Config& config);

//! Reads `path` (relative paths against the working directory) and parses it. A file that is
//! missing, unreadable or not UTF-8 gives an empty `sdwebui_dir`; never throws.
Config read_launch_config(const std::filesystem::path& path = kLaunchConfigFile);

}  // namespace tlv::host
