// start_new_instance through posix_spawn of /proc/self/exe (see relaunch.h).
#include "relaunch.h"

#include <spawn.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

extern char** environ;

namespace tlv::host {

void start_new_instance(char** argv) {
  // The file itself rather than /proc/self/exe, whose last component ("exe") the system
  // would take as the new process's name.
  std::error_code ec;
  std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec || !std::filesystem::exists(self)) self = "/proc/self/exe";
  pid_t pid;
  int rc = posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0)
    throw std::runtime_error(std::string("cannot start a new instance: ") + std::strerror(rc));
}

}  // namespace tlv::host
