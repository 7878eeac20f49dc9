// The route table of tlv_api_server: every endpoint under /tolvane, gathered from the endpoint
// groups in routes.cpp. The dispatcher (http/dispatch.cpp) serves exactly these.
#pragma once

#include <vector>

#include "http/api.h"

namespace tlv::server {

//! /global_setting, /check_path_exists, /image_geninfo, /send_img_path, /gen_info_completed,
//! /shutdown (http/core_routes.cpp).
std::vector<Route> core_routes();

//! /files and /file (fs/file_routes.cpp).
std::vector<Route> file_routes();

//! Every endpoint of the server, in one table.
std::vector<Route> all_routes();

}  // namespace tlv::server
