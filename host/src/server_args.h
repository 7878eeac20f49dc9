// The API server's command line (start-up steps 2, 3 and 6).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launch_config.h"

namespace tlv::host {

//! "--port", the port in decimal, "--allow_cors", "--enable_shutdown", and when the
//! configuration names a folder, "--sd_webui_dir" and the folder exactly as read. Each entry
//! is one argument of its own: no shell and no quoting are involved.
std::vector<std::string> build_server_args(std::uint16_t port, const Config& config);

}  // namespace tlv::host
