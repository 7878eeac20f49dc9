// What every endpoint group of tlv_api_server is written against: the route record, and helpers
// that read a request's JSON body and parameters (each throwing a bad_request with a sentence a
// user can act on) and write its answer. The error itself is common/errors.h; http/errors.cpp
// maps it to the HTTP status and {"detail": ...}; nothing else catches exceptions.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"

namespace tlv::server {

struct ServerContext;

using Handler = std::function<void(ServerContext&, const httplib::Request&, httplib::Response&)>;

struct Route {
  const char* method;  // "GET", "POST", "DELETE"
  const char* path;    // below /tolvane, e.g. "/files"
  Handler handler;
};

//! True when a Content-Type value names application/json (any case, parameters such as charset
//! ignored).
bool is_json_content_type(std::string_view content_type);

//! The request body as a JSON object. 400 when the content type is not application/json, the
//! body is not JSON, or it is not an object.
nlohmann::json json_body(const httplib::Request& req);

//! Typed members of a JSON body: 400 naming the field when it is missing or of another type.
std::string require_string(const nlohmann::json& body, const char* field);
std::vector<std::string> require_string_list(const nlohmann::json& body, const char* field);
bool optional_bool(const nlohmann::json& body, const char* field, bool fallback);

//! A query parameter that must be present and non-empty (400 otherwise).
std::string require_param(const httplib::Request& req, const char* name);

//! The path guard refuses the server's own files by name; a folder holding them, or a hard link
//! to one, is refused here (403), before anything is changed or sent.
void refuse_own_files(const std::vector<std::filesystem::path>& paths);

//! Answers with a JSON document.
void send_json(httplib::Response& res, const nlohmann::json& value, int status = 200);

//! Answers with {"detail": detail} and `status`.
void send_error(httplib::Response& res, int status, const nlohmann::json& detail);

}  // namespace tlv::server
