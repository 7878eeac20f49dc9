// What every endpoint group of tlv_api_server is written against: the typed error that handlers
// throw, the route record, and helpers that read a request's JSON body and parameters (each
// throwing ApiError 400 with a sentence a user can act on). errors.cpp maps ApiError to the HTTP
// status and {"detail": ...}; nothing else catches exceptions.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tlv::server {

struct ServerContext;

class ApiError : public std::runtime_error {
 public:
  ApiError(int status, std::string detail)
      : std::runtime_error(detail), status_(status), detail_(std::move(detail)) {}
  ApiError(int status, const char* detail) : ApiError(status, std::string(detail)) {}
  ApiError(int status, nlohmann::json detail)
      : std::runtime_error(detail.dump()), status_(status), detail_(std::move(detail)) {}
  int status() const { return status_; }
  const nlohmann::json& detail() const { return detail_; }

 private:
  int status_;
  nlohmann::json detail_;  // a text, or an object such as {"type": "secret_key_required"}
};

inline ApiError bad_request(std::string d) { return {400, std::move(d)}; }
inline ApiError forbidden(std::string d) { return {403, std::move(d)}; }
inline ApiError not_found(std::string d) { return {404, std::move(d)}; }
inline ApiError conflict(std::string d) { return {409, std::move(d)}; }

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

//! Answers with a JSON document.
void send_json(httplib::Response& res, const nlohmann::json& value, int status = 200);

}  // namespace tlv::server
