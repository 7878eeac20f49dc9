// errno to ErrorKind, for every place that turns a failed system call into an answer.
#include "common/errors.h"

#include <cerrno>

namespace tlv::server {

ErrorKind error_kind_from_errno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return ErrorKind::kNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorKind::kForbidden;
    case EEXIST:
      return ErrorKind::kConflict;
    case ENAMETOOLONG:
      return ErrorKind::kNameTooLong;
    case ENOSPC:
    case EDQUOT:
      return ErrorKind::kDiskFull;
    default:
      return ErrorKind::kInternal;
  }
}

ApiError error_from_errno(int err, std::string detail) {
  return {error_kind_from_errno(err), std::move(detail)};
}

}  // namespace tlv::server
