// Command line and environment of tlv_api_server; see options.h. main.cpp turns the result into
// an exit status (2 for a bad argument); tests call the functions directly.
#include "config/options.h"

#include <arpa/inet.h>

#include <charconv>
#include <stdexcept>
#include <string_view>

#include "config/dotenv.h"

namespace tlv::server {

namespace fs = std::filesystem;

namespace {

// Turns argv and the environment into one ServerOptions in two steps that depend on their order.
// parse_command_line fills the options from the arguments alone and reports a bad one in its
// result, while load_environment then settles the data folder and reads the TLV_ variables,
// throwing for a value it cannot use. The places of the server's own files are computed from
// data_dir on demand, so they are meaningful only once that folder is settled. Neither step calls
// validate(), which the caller runs on the finished options.
constexpr std::string_view kDataFolderName = "tolvane";
constexpr std::string_view kExtensionFolder = "extensions/sd-webui-tolvane";

// Cuts `text` at each separator, strips blanks around the items and drops empty ones, so "/a,
// /b,," with ',' gives /a and /b. Each item is copied into its path, so the result may outlive the
// text; load_environment relies on that when it passes a temporary string.
std::vector<fs::path> split_list(std::string_view text, char separator) {
  std::vector<fs::path> out;
  while (!text.empty()) {
    const auto end = text.find(separator);
    std::string_view item = text.substr(0, end);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty()) out.emplace_back(item);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// Accepts digits that fill the whole text: "80x" fails because parsing stops before the end,
// "70000" because of the range. `port` may already hold the rejected number by then, so a caller
// must not use it after false.
bool parse_port(std::string_view text, int& port) {
  if (text.empty() || text.size() > 5) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  return ec == std::errc() && end == text.data() + text.size() && port >= 0 && port <= 65535;
}

}  // namespace

// Repeats the port and host checks of the parser because options can also be built without
// parse_command_line. Port 0 passes, since it asks for a free port.
void ServerOptions::validate() const {
  if (port < 0 || port > 65535) throw std::invalid_argument("the port must lie in 0..65535");
  if (host.empty()) throw std::invalid_argument("the listen address is empty");
  if (data_dir.empty()) throw std::invalid_argument("no data folder");
}

// This and the three functions below need a settled data_dir: with an empty one the join yields a
// bare relative name, which would land in the process's current folder.
fs::path database_path(const ServerOptions& options) { return options.data_dir / "tolvane.db"; }
fs::path thumbnail_cache_dir(const ServerOptions& options) {
  return options.data_dir / "thumbnails";
}
fs::path file_jobs_dir(const ServerOptions& options) { return options.data_dir / "file-jobs"; }
fs::path env_file_path(const ServerOptions& options) { return options.data_dir / ".env"; }

bool is_loopback_host(const std::string& host) {
  // These spellings are compared as text because the check below understands dotted IPv4 only; no
  // name is looked up.
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  in_addr addr{};
  return inet_pton(AF_INET, host.c_str(), &addr) == 1 && (ntohl(addr.s_addr) >> 24) == 127;
}

std::string usage_text() {
  // The default port is written out here, so a change of kDefaultPort or of the data folder names
  // must be repeated in this text.
  return R"(Usage: tlv_api_server [options]

The Tolvane API server: folders, files, thumbnails, generation information and the image index
over HTTP under /tolvane, and the Tolvane UI for a browser tab at /tolvane.

Options:
  --port N               TCP port (default 7866); 0 picks a free one and prints it
  --host ADDR            listen address (default 127.0.0.1)
  --allow_cors           answer cross-origin requests of the desktop page
  --enable_shutdown      enable POST /tolvane/shutdown
  --sd_webui_dir DIR     a Stable Diffusion web UI installation (reads DIR/config.json;
                         data folder DIR/extensions/sd-webui-tolvane)
  --data_dir DIR         where the index database and the thumbnail cache live
                         (default $XDG_DATA_HOME/tolvane or ~/.local/share/tolvane)
  --extra_paths DIR...   folders to index in addition
  --update_image_index   bring the index up to date before listening
  --help                 show this text
  --version              show the version

Environment (also read from .env in the data folder):
  TLV_SECRET_KEY                     require the cookie TLV_S for every API request
  TLV_ACCESS_CONTROL                 enable | disable: limit paths to the allowed folders
  TLV_ACCESS_CONTROL_ALLOWED_PATHS   the allowed folders, comma-separated
  TLV_EXTRA_PATHS                    folders to index in addition, colon-separated
)";
}

CommandLine parse_command_line(int argc, const char* const* argv) {
  CommandLine out;
  // Hands back the result with the options parsed so far still in it; callers must look at
  // `action` before they use `options`.
  auto fail = [&](std::string message) {
    out.action = CommandLine::Action::kError;
    out.error = std::move(message);
    return out;
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view inline_value;
    bool has_inline = false;
    // Splits "--port=80" into the name "--port" and the inline value "80" at the first '=', so a
    // value may itself contain '='. The branches below then compare the bare name for both
    // spellings.
    if (arg.starts_with("--")) {
      if (const auto eq = arg.find('='); eq != std::string_view::npos) {
        inline_value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        has_inline = true;
      }
    }
    auto value = [&](std::string_view& v) {
      if (has_inline) {
        v = inline_value;
        return true;
      }
      if (i + 1 >= argc) return false;
      // Advancing `i` here consumes the value, so the loop does not read it again as an argument.
      v = argv[++i];
      return true;
    };
    // A switch given a value, such as "--allow_cors=1", matches no branch and ends in the
    // unknown-argument error.
    auto is_flag = [&] { return !has_inline; };
    std::string_view v;
    if (arg == "--help" || arg == "-h") {
      out.action = CommandLine::Action::kHelp;
      return out;
    } else if (arg == "--version") {
      out.action = CommandLine::Action::kVersion;
      return out;
    } else if (arg == "--port") {
      if (!value(v)) return fail("--port needs a value");
      if (!parse_port(v, out.options.port)) {
        return fail("--port must be a number from 0 to 65535, not '" + std::string(v) + "'");
      }
    } else if (arg == "--host") {
      if (!value(v) || v.empty()) return fail("--host needs an address");
      out.options.host = std::string(v);
    } else if (arg == "--sd_webui_dir") {
      if (!value(v) || v.empty()) return fail("--sd_webui_dir needs a folder");
      out.options.sd_webui_dir = fs::path(v);
    } else if (arg == "--data_dir") {
      if (!value(v) || v.empty()) return fail("--data_dir needs a folder");
      out.options.data_dir = fs::path(v);
    } else if (arg == "--extra_paths") {
      if (has_inline) {
        if (!inline_value.empty()) out.options.extra_paths.emplace_back(inline_value);
      }
      // Takes folders up to the next argument that starts with "--", so "--extra_paths /a /b
      // --port 80" adds two. Repeated uses add to the list, and none at all is accepted.
      while (i + 1 < argc && !std::string_view(argv[i + 1]).starts_with("--")) {
        out.options.extra_paths.emplace_back(argv[++i]);
      }
    } else if (arg == "--allow_cors" && is_flag()) {
      out.options.allow_cors = true;
    } else if (arg == "--enable_shutdown" && is_flag()) {
      out.options.enable_shutdown = true;
    } else if (arg == "--update_image_index" && is_flag()) {
      out.options.update_image_index = true;
    } else {
      // Quotes argv[i] rather than `arg`, which has lost its "=value" part by now.
      return fail("unknown argument '" + std::string(argv[i]) + "'");
    }
  }
  return out;
}

void load_environment(ServerOptions& options, const GetEnv& getenv) {
  // The data folder has to come first because the .env file is read from it; a .env file therefore
  // cannot choose the data folder.
  if (options.data_dir.empty()) {
    if (!options.sd_webui_dir.empty()) {
      options.data_dir = options.sd_webui_dir / kExtensionFolder;
    } else if (const char* xdg = getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
      options.data_dir = fs::path(xdg) / kDataFolderName;
    } else if (const char* home = getenv("HOME"); home && *home) {
      options.data_dir = fs::path(home) / ".local/share" / kDataFolderName;
    } else {
      throw std::invalid_argument("no data folder: set HOME or pass --data_dir");
    }
  }
  const auto file_vars = read_env_file(env_file_path(options));
  auto lookup = [&](const char* name) -> std::string {
    // A variable that is set but empty still wins over the .env file, so an empty TLV_SECRET_KEY
    // in the environment hides the one in the file.
    if (const char* v = getenv(name)) return v;
    const auto it = file_vars.find(name);
    return it == file_vars.end() ? std::string() : it->second;
  };

  options.secret_key = lookup("TLV_SECRET_KEY");
  const std::string access = lookup("TLV_ACCESS_CONTROL");
  if (access == "enable") {
    options.access_control = true;
  } else if (access == "disable" || access.empty()) {
    options.access_control = false;
  } else {
    // A misspelt value such as "enabled" stops the start instead of silently leaving access
    // control off.
    throw std::invalid_argument("TLV_ACCESS_CONTROL must be 'enable' or 'disable', not '" + access +
                                "'");
  }
  for (auto& p : split_list(lookup("TLV_ACCESS_CONTROL_ALLOWED_PATHS"), ',')) {
    options.allowed_paths.push_back(std::move(p));
  }
  // Appends to the folders from the command line: "--extra_paths /a" with TLV_EXTRA_PATHS=/b:/c
  // gives /a, /b, /c. A second call on the same options would add them again.
  for (auto& p : split_list(lookup("TLV_EXTRA_PATHS"), ':')) {
    options.extra_paths.push_back(std::move(p));
  }
}

}  // namespace tlv::server
