// start_new_instance through posix_spawn of /proc/self/exe (see relaunch.h).
#include "relaunch.h"

#include <spawn.h>

#include <cstring>
#include <stdexcept>
#include <string>

extern char** environ;

namespace tlv::host {

void start_new_instance(char** argv) {
  pid_t pid;
  int rc = posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ);
  if (rc != 0)
    throw std::runtime_error(std::string("cannot start a new instance: ") + std::strerror(rc));
}

}  // namespace tlv::host
