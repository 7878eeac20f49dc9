// Connects the route table to the listener: every request goes through the perimeter (on its
// head, then again once complete), then to its route below /tolvane, or to the UI bundle;
// errors become {"detail": ...} in one place. Installed once by the app (app/api_server.cpp).
#pragma once

#include <httplib.h>

#include <vector>

#include "http/listener.h"
#include "routes/api.h"

namespace tlv::server {

class Perimeter;

//! The base path of every endpoint and of the UI for a browser tab.
inline constexpr const char* kBasePath = "/tolvane";

//! The listener's admit and handle for `routes` (served below kBasePath) and the UI bundle.
//! `context` and `perimeter` must outlive the listener.
ListenerHandlers dispatch_handlers(ServerContext& context, const Perimeter& perimeter,
                                   std::vector<Route> routes);

}  // namespace tlv::server
