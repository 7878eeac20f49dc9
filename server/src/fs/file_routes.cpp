// /files (one folder's FileEntry list) and /file (a file's bytes, streamed). Listed in the route
// table (http/routes.cpp).
#include "http/routes.h"

namespace tlv::server {

std::vector<Route> file_routes() { return {}; }

}  // namespace tlv::server
