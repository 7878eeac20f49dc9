// The file-operation endpoints, mounted by the route table (http/routes.cpp).
#pragma once

#include <vector>

#include "http/api.h"

namespace tlv::server {

//! /delete_files, /move_files, /copy_files, /mkdirs, /zip and /open_folder (ops/ops_routes.cpp).
std::vector<Route> ops_routes();

}  // namespace tlv::server
