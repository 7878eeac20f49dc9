// posix_spawn of the desktop's opener, reaped by a detached thread so no zombie is left behind.
#include "ops/open_folder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <system_error>
#include <thread>

#include "common/errors.h"

extern char** environ;

namespace tlv::server::ops {
namespace fs = std::filesystem;
namespace {

// The freedesktop opener: it hands a folder to whichever file manager the desktop has chosen.
constexpr const char* kOpenerProgram = "xdg-open";

// Descriptors from here up belong to the server and are closed in the child.
constexpr int kFirstServerFd = 3;

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace

void spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) throw ApiError(ErrorKind::kInternal, std::string("No program to start."));
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  SpawnSetup setup;
  for (int fd = 0; fd < kFirstServerFd; ++fd) {
    posix_spawn_file_actions_addopen(&setup.actions_, fd, "/dev/null",
                                     fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&setup.actions_, kFirstServerFd);
  // Its own process group: a terminal's Ctrl+C for the server does not reach the file manager.
  posix_spawnattr_setflags(&setup.attr_, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&setup.attr_, 0);

  pid_t pid = 0;
  int err = posix_spawnp(&pid, args[0], &setup.actions_, &setup.attr_, args.data(), environ);
  if (err != 0) {
    throw ApiError(ErrorKind::kInternal,
                   "Could not start " + argv[0] + ": " + std::strerror(err) + ".");
  }
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

void open_in_file_manager(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (!fs::exists(status)) throw bad_request(path.generic_string() + " does not exist.");
  fs::path folder = fs::is_directory(status) ? path : path.parent_path();
  spawn_detached({kOpenerProgram, folder.string()});
}

}  // namespace tlv::server::ops
