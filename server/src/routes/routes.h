// The endpoint groups of tlv_api_server, each in its own file of routes/, and the route table
// that gathers them (routes.cpp): every endpoint under /tolvane. The dispatcher
// (http/dispatch.cpp) serves exactly these.
#pragma once

#include <vector>

#include "routes/api.h"

namespace tlv::server {

//! /global_setting, /check_path_exists, /image_geninfo, /send_img_path, /gen_info_completed,
//! /shutdown (core_routes.cpp).
std::vector<Route> core_routes();

//! /files and /file (file_routes.cpp).
std::vector<Route> file_routes();

//! GET /image-thumbnail?path=&size=WxH&t= (thumbnail_routes.cpp).
std::vector<Route> thumbnail_routes();

namespace index {
//! Every /db/* endpoint (db_routes.cpp).
std::vector<Route> db_routes();
}  // namespace index

//! /delete_files, /move_files, /copy_files, /mkdirs, /zip and /open_folder (ops_routes.cpp).
std::vector<Route> ops_routes();

//! /file_jobs (start or count), /file_jobs/status, /file_jobs/cancel, /file_jobs/undo and
//! /rename_file (job_routes.cpp).
std::vector<Route> job_routes();

//! Every endpoint of the server, in one table.
std::vector<Route> all_routes();

}  // namespace tlv::server
