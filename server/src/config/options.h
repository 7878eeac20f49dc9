// ServerOptions: the parsed command line and environment of one tlv_api_server run, with the
// places of the server's own files derived from them. Built by main.cpp (parse_command_line +
// load_environment), or directly by tests.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tlv::server {

//! The port when none is given: the one the web UI extension has always used.
inline constexpr int kDefaultPort = 7866;

struct ServerOptions {
  int port = kDefaultPort;             // 0: the system picks a free port
  std::string host = "127.0.0.1";      // listen address
  bool allow_cors = false;             // answer cross-origin requests of the desktop page
  bool enable_shutdown = false;        // POST /tolvane/shutdown is 404 without it
  std::filesystem::path sd_webui_dir;  // a Stable Diffusion web UI installation, or empty
  std::filesystem::path data_dir;      // index database, thumbnail cache and .env live here
  std::vector<std::filesystem::path> extra_paths;    // folders to index in addition ("scanned")
  bool update_image_index = false;                   // bring the index up to date before listening
  std::string secret_key;                            // TLV_SECRET_KEY; empty: no key required
  bool access_control = false;                       // TLV_ACCESS_CONTROL=enable
  std::vector<std::filesystem::path> allowed_paths;  // TLV_ACCESS_CONTROL_ALLOWED_PATHS
  bool log_requests = true;                          // one line per request on standard output

  //! Throws std::invalid_argument with one sentence when a value cannot be used.
  void validate() const;
};

//! The index database, its WAL and shared-memory files sit beside it with suffixes.
std::filesystem::path database_path(const ServerOptions& options);
//! The folder of cached thumbnails.
std::filesystem::path thumbnail_cache_dir(const ServerOptions& options);
//! The journals of running file-operation batches (settled at the next start after a crash).
std::filesystem::path file_jobs_dir(const ServerOptions& options);
//! The optional .env file read at start.
std::filesystem::path env_file_path(const ServerOptions& options);
//! True when `host` names the loopback interface (127.0.0.0/8, ::1, localhost).
bool is_loopback_host(const std::string& host);

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kError };
  Action action = Action::kRun;
  ServerOptions options;
  std::string error;  // one line for kError
};

//! Parses argv (argv[0] is skipped). Never exits; the caller prints and picks the status.
CommandLine parse_command_line(int argc, const char* const* argv);

//! The text of --help.
std::string usage_text();

using GetEnv = std::function<const char*(const char* name)>;

//! Fills the data folder when the command line left it empty (the web UI's extension folder,
//! else $XDG_DATA_HOME/tolvane or ~/.local/share/tolvane), then reads TLV_SECRET_KEY,
//! TLV_ACCESS_CONTROL, TLV_ACCESS_CONTROL_ALLOWED_PATHS and TLV_EXTRA_PATHS from the
//! environment, falling back to the .env file of the data folder. Throws std::invalid_argument
//! for a value it cannot use (TLV_ACCESS_CONTROL other than enable/disable).
void load_environment(ServerOptions& options, const GetEnv& getenv);

}  // namespace tlv::server
