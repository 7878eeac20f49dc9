// The API server child process: where its executable is, starting it with three pipes, and
// forcing it to end when the host exits or relaunches. main() owns the one ServerChild.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tlv::host {

inline constexpr char kServerExecutableName[] = "tlv_api_server";

//! `tlv_api_server` in the folder of the running host executable (/proc/self/exe).
//! Throws FatalError(kServerPathFailedText) when that folder cannot be determined.
std::filesystem::path server_executable_path();

//! A started server. Its standard input stays open and unwritten for the whole run; its output
//! pipes belong to the relay thread.
class ServerChild {
 public:
  ServerChild() = default;
  explicit ServerChild(pid_t pid, int stdin_fd) : pid_(pid), stdin_fd_(stdin_fd) {}
  ServerChild(ServerChild&& other) noexcept;
  ServerChild& operator=(ServerChild&& other) noexcept;
  ~ServerChild();

  [[nodiscard]] pid_t pid() const { return pid_; }

  //! Kills the process if it still runs (SIGKILL) and reaps it. Safe to call twice.
  void terminate();

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
};

//! Starts `executable` with `args` (argv[1...], no shell), the host's environment and working
//! directory, and all three standard streams piped; then starts relay_server_output on the
//! output pipes. The child is killed by the system if the host dies first. Throws
//! FatalError(kSpawnFailedText) when the program cannot be started.
ServerChild start_api_server(const std::filesystem::path& executable,
                             const std::vector<std::string>& args);

}  // namespace tlv::host
