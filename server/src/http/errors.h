// The one place where failures become HTTP answers: ApiError gives its status and detail,
// any other exception a 500 without a stack. Called by the dispatcher (http/dispatch.cpp) and by
// httplib's own error paths (413, unknown paths).
#pragma once

#include <httplib.h>

#include <exception>
#include <nlohmann/json.hpp>

namespace tlv::server {

//! Writes {"detail": detail} with `status` into `res`.
void send_error(httplib::Response& res, int status, const nlohmann::json& detail);

//! Maps a caught exception to its answer: ApiError → its status and detail; anything else →
//! 500 "An internal error occurred: <what>".
void send_exception(httplib::Response& res, std::exception_ptr error);

//! For answers httplib made itself (an empty body with an error status): a sentence for the
//! status, so every error a client sees has a detail.
void fill_empty_error(httplib::Response& res);

}  // namespace tlv::server
