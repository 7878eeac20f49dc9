// Connects the route table to httplib: every request goes through the perimeter, then to its
// route below /tolvane, or to the UI bundle; errors become {"detail": ...} in one place.
// Installed once by the app (app/api_server.cpp).
#pragma once

#include <httplib.h>

#include <vector>

#include "routes/api.h"

namespace tlv::server {

class Perimeter;

//! The base path of every endpoint and of the UI for a browser tab.
inline constexpr const char* kBasePath = "/tolvane";

//! Registers the handlers of `routes` (served below kBasePath), the UI bundle and the error
//! answers on `server`. `context` and `perimeter` must outlive the server.
void install_dispatch(httplib::Server& server, ServerContext& context, const Perimeter& perimeter,
                      std::vector<Route> routes);

}  // namespace tlv::server
