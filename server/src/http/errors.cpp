// Maps exceptions and bare error statuses to {"detail": ...} answers; see errors.h.
#include "http/errors.h"

#include <system_error>

namespace tlv::server {

int http_status(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kBadRequest:
    case ErrorKind::kNameTooLong:
      return 400;
    case ErrorKind::kUnauthorized:
      return 401;
    case ErrorKind::kForbidden:
      return 403;
    case ErrorKind::kNotFound:
      return 404;
    case ErrorKind::kMethodNotAllowed:
      return 405;
    case ErrorKind::kConflict:
      return 409;
    case ErrorKind::kUnsupportedType:
      return 415;
    case ErrorKind::kBusy:
      return 503;
    case ErrorKind::kDiskFull:
      return 507;
    case ErrorKind::kInternal:
      break;
  }
  return 500;
}

void send_exception(httplib::Response& res, std::exception_ptr error) {
  // Drop any headers a failed handler set half-way (a Content-Disposition, a range).
  res.headers.erase("Content-Disposition");
  res.headers.erase("Content-Range");
  try {
    std::rethrow_exception(error);
  } catch (const ApiError& e) {
    send_error(res, http_status(e.kind()), e.detail());
  } catch (const std::system_error& e) {
    // A failed system call that no handler turned into an ApiError (std::filesystem's own).
    const bool posix = e.code().category() == std::generic_category() ||
                       e.code().category() == std::system_category();
    const ErrorKind kind = posix ? error_kind_from_errno(e.code().value()) : ErrorKind::kInternal;
    send_error(res, http_status(kind),
               kind == ErrorKind::kInternal ? std::string("An internal error occurred: ") + e.what()
                                            : std::string(e.what()));
  } catch (const std::exception& e) {
    send_error(res, 500, std::string("An internal error occurred: ") + e.what());
  } catch (...) {
    send_error(res, 500, "An internal error occurred: unknown error");
  }
}

}  // namespace tlv::server
