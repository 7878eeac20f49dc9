// build_server_args: the argument list main() hands to start_api_server.
#include "server_args.h"

namespace tlv::host {

std::vector<std::string> build_server_args(std::uint16_t port, const Config& config) {
  std::vector<std::string> args{"--port", std::to_string(port), "--allow_cors",
                                "--enable_shutdown"};
  if (!config.sdwebui_dir.empty()) {
    args.emplace_back("--sd_webui_dir");
    args.push_back(config.sdwebui_dir);
  }
  return args;
}

}  // namespace tlv::host
