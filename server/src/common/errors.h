// The error that server code throws when a request cannot be done: what kind of failure it is
// and a detail a user can act on. Nothing here knows HTTP; http/errors.cpp alone turns a kind
// into a status and the detail into {"detail": ...}.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace tlv::server {

enum class ErrorKind {
  kBadRequest,        // the request itself is wrong (a missing field, not a picture, ...)
  kUnauthorized,      // the server key is missing or wrong
  kForbidden,         // refused by access control or by the file system's permissions
  kNotFound,          // the path or the thing asked for does not exist
  kMethodNotAllowed,  // the endpoint exists but not for this method
  kConflict,          // the target exists already
  kUnsupportedType,   // a body of another type than the endpoint takes (JSON)
  kNameTooLong,       // a path or one of its names is longer than the file system takes
  kDiskFull,          // the file system has no room (or quota) left
  kBusy,              // a resource is exhausted for now; a retry later may succeed
  kInternal,          // anything else that failed on the server's side
};

class ApiError : public std::runtime_error {
 public:
  ApiError(ErrorKind kind, std::string detail)
      : std::runtime_error(detail), kind_(kind), detail_(std::move(detail)) {}
  ApiError(ErrorKind kind, const char* detail) : ApiError(kind, std::string(detail)) {}
  ApiError(ErrorKind kind, nlohmann::json detail)
      : std::runtime_error(detail.dump()), kind_(kind), detail_(std::move(detail)) {}
  ErrorKind kind() const { return kind_; }
  const nlohmann::json& detail() const { return detail_; }

 private:
  ErrorKind kind_;
  nlohmann::json detail_;  // a text, or an object such as {"type": "secret_key_required"}
};

inline ApiError bad_request(std::string d) { return {ErrorKind::kBadRequest, std::move(d)}; }
inline ApiError unauthorized(std::string d) { return {ErrorKind::kUnauthorized, std::move(d)}; }
inline ApiError forbidden(std::string d) { return {ErrorKind::kForbidden, std::move(d)}; }
inline ApiError not_found(std::string d) { return {ErrorKind::kNotFound, std::move(d)}; }
inline ApiError conflict(std::string d) { return {ErrorKind::kConflict, std::move(d)}; }
inline ApiError busy(std::string d) { return {ErrorKind::kBusy, std::move(d)}; }
inline ApiError internal_error(std::string d) { return {ErrorKind::kInternal, std::move(d)}; }

inline ApiError unsupported_type(std::string d) {
  return {ErrorKind::kUnsupportedType, std::move(d)};
}

//! The kind of failure a system call's errno stands for: ENOENT and ENOTDIR not found; EACCES,
//! EPERM and EROFS forbidden; EEXIST conflict; ENAMETOOLONG name too long; ENOSPC and EDQUOT disk
//! full; anything else internal.
ErrorKind error_kind_from_errno(int err);

//! An ApiError of error_kind_from_errno(err) with `detail`.
ApiError error_from_errno(int err, std::string detail);

}  // namespace tlv::server
