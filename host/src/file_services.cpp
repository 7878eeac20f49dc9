// The file services behind the fs.* entries of the command table (see file_services.h).
#include "file_services.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "commands.h"
#include "text_file.h"
#include "tlv/utf8.h"

namespace tlv::host {

// Carries out the page's file operations and turns failures into CommandError, whose text dispatch
// sends back as the reply's error. The existence test is the exception and answers false instead
// of throwing.
std::string read_text_file(const std::string& path) {
  std::string error;
  auto bytes = read_file(path, error);
  if (!bytes) throw CommandError("cannot read " + path + ": " + error);
  if (!is_valid_utf8(*bytes)) throw CommandError("cannot read " + path + ": not UTF-8 text");
  return std::move(*bytes);
}

void write_text_file(const std::string& path, const std::string& contents) {
  std::string error;
  if (!write_file(path, contents, error)) throw CommandError("cannot write " + path + ": " + error);
}

bool path_exists(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a dangling link counts as absent, while a directory counts as
  // present.
  return stat(path.c_str(), &st) == 0;
}

void remove_file(const std::string& path) {
  // unlink removes a symbolic link itself, not its target.
  if (unlink(path.c_str()) != 0)
    throw CommandError("cannot remove " + path + ": " + std::strerror(errno));
}

}  // namespace tlv::host
