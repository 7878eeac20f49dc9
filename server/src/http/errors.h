// The one place where failures become HTTP answers: an ApiError's kind gives the status and its
// detail the body, any other exception a 500 without a stack. Called by the dispatcher
// (http/dispatch.cpp) and by httplib's own error paths (413, unknown paths).
#pragma once

#include <httplib.h>

#include <exception>
#include <nlohmann/json.hpp>

#include "common/errors.h"
#include "routes/api.h"  // send_error

namespace tlv::server {

//! The HTTP status of each kind of failure.
int http_status(ErrorKind kind);

//! Maps a caught exception to its answer: ApiError → the status of its kind and its detail;
//! anything else → 500 "An internal error occurred: <what>".
void send_exception(httplib::Response& res, std::exception_ptr error);

}  // namespace tlv::server
