// The API server child process: where its executable is, starting it with three pipes, and
// forcing it to end when the host exits or relaunches. main() owns the one ServerChild.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tlv::host {

inline constexpr char kServerExecutableName[] = "tlv_api_server";

//! `tlv_api_server` in the folder of the running host executable (/proc/self/exe).
//! Throws FatalError(kServerPathFailedText) when that folder cannot be determined.
std::filesystem::path server_executable_path();

//! A started server. Its standard input stays open and unwritten for the whole run; its output
//! pipes belong to the relay thread.
// After /shutdown has answered, the server still closes its index (the last connection folds
// the write-ahead log back into the database); a large index takes a moment, and 5 s keeps a
// stuck server from holding the window's close for long.
inline constexpr std::chrono::milliseconds kServerExitGrace{5'000};

class ServerChild {
 public:
  ServerChild() = default;
  explicit ServerChild(pid_t pid, int stdin_fd) : pid_(pid), stdin_fd_(stdin_fd) {}
  ServerChild(ServerChild&& other) noexcept;
  ServerChild& operator=(ServerChild&& other) noexcept;
  ~ServerChild();

  [[nodiscard]] pid_t pid() const { return pid_; }

  //! The exit status once the process has ended (128 + signal when killed), without reaping
  //! it; nullopt while it runs.
  [[nodiscard]] std::optional<int> exit_status() const;

  //! Waits up to `limit` for the process to end on its own and reaps it; false when it still
  //! runs (or was never started). Called after the server has answered /shutdown.
  bool wait_for_exit(std::chrono::milliseconds limit);

  //! Kills the process if it still runs (SIGKILL) and reaps it. Safe to call twice.
  void terminate();

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
};

//! Starts `executable` with `args` (argv[1...], no shell), the host's environment and working
//! directory, and all three standard streams piped; then starts relay_server_output on the
//! output pipes. The child is killed by the system if the host dies first. Throws
//! FatalError(kSpawnFailedText) when the program cannot be started. `on_output_end` runs on
//! the relay thread once the server's output has ended (see relay_server_output).
ServerChild start_api_server(const std::filesystem::path& executable,
                             const std::vector<std::string>& args,
                             std::function<void(std::string last_error_line)> on_output_end = {});

}  // namespace tlv::host
