// fork/exec of the API server with piped streams (see server_process.h). fork rather than
// posix_spawn so the child can ask for SIGKILL on the host's death (PR_SET_PDEATHSIG); exec
// failures travel back to the parent through a close-on-exec pipe.
#include "server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>
#include <utility>

#include "fatal_error.h"
#include "output_relay.h"

extern char** environ;

namespace tlv::host {

std::filesystem::path server_executable_path() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw FatalError(kServerPathFailedText, ec.message());
  auto folder = self.parent_path();
  if (folder.empty()) throw FatalError(kServerPathFailedText, "the executable has no folder");
  return folder / kServerExecutableName;
}

ServerChild::ServerChild(ServerChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), stdin_fd_(std::exchange(other.stdin_fd_, -1)) {}

ServerChild& ServerChild::operator=(ServerChild&& other) noexcept {
  if (this != &other) {
    terminate();
    pid_ = std::exchange(other.pid_, -1);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
  }
  return *this;
}

ServerChild::~ServerChild() { terminate(); }

std::optional<int> ServerChild::exit_status() const {
  if (pid_ <= 0) return std::nullopt;
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid != pid_)
    return std::nullopt;
  return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

bool ServerChild::wait_for_exit(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return false;
  // A process descriptor becomes readable when the process ends: no polling of waitpid.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd >= 0) {
    pollfd ready{pidfd, POLLIN, 0};
    auto end = std::chrono::steady_clock::now() + limit;
    int rc;
    do {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      rc = poll(&ready, 1, static_cast<int>(std::max<long long>(0, left.count())));
    } while (rc < 0 && errno == EINTR);
    close(pidfd);
    if (rc <= 0) return false;
  }
  int status = 0;
  pid_t reaped;
  while ((reaped = waitpid(pid_, &status, pidfd >= 0 ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  if (reaped != pid_) return false;
  pid_ = -1;
  return true;
}

void ServerChild::terminate() {
  if (pid_ > 0) {
    // Already gone on its own is fine: kill fails with ESRCH only once it has been reaped.
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (stdin_fd_ >= 0) {
    close(stdin_fd_);
    stdin_fd_ = -1;
  }
}

namespace {

struct Pipe {
  int read = -1;
  int write = -1;
};

void close_pipe(Pipe& p) {
  if (p.read >= 0) close(p.read);
  if (p.write >= 0) close(p.write);
  p = {};
}

[[noreturn]] void spawn_failed(const char* what, int err, Pipe* pipes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) close_pipe(pipes[i]);
  throw FatalError(kSpawnFailedText, std::string(what) + ": " + std::strerror(err));
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(pid_t parent, const char* path, char* const* argv, Pipe* io,
                             int report_fd) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);  // the host died before the request took hold
  if (dup2(io[0].read, STDIN_FILENO) < 0 || dup2(io[1].write, STDOUT_FILENO) < 0 ||
      dup2(io[2].write, STDERR_FILENO) < 0) {
    int err = errno;
    (void)!write(report_fd, &err, sizeof err);
    _exit(127);
  }
  // The host may have blocked or ignored signals; the server starts with the defaults.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  execve(path, argv, environ);
  int err = errno;
  (void)!write(report_fd, &err, sizeof err);
  _exit(127);
}

}  // namespace

ServerChild start_api_server(const std::filesystem::path& executable,
                             const std::vector<std::string>& args,
                             std::function<void(std::string)> on_output_end) {
  // io[0] is the child's standard input, io[1] its output, io[2] its error; io[3] reports a
  // failed exec. Every end is close-on-exec: dup2 gives the child plain copies of its own.
  Pipe io[4];
  for (auto& p : io) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) spawn_failed("pipe", errno, io, 4);
    p = {fds[0], fds[1]};
  }

  std::string path = executable.string();
  std::vector<char*> argv;
  argv.push_back(path.data());
  std::vector<std::string> copies(args);
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) spawn_failed("fork", errno, io, 4);
  if (pid == 0) exec_child(parent, path.c_str(), argv.data(), io, io[3].write);

  close(io[3].write);
  io[3].write = -1;
  int child_errno = 0;
  ssize_t n;
  while ((n = read(io[3].read, &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  close(io[3].read);
  io[3].read = -1;
  if (n > 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    spawn_failed(path.c_str(), child_errno, io, 3);
  }

  close(io[0].read);
  close(io[1].write);
  close(io[2].write);
  relay_server_output(io[1].read, io[2].read, std::move(on_output_end));
  return ServerChild(pid, io[0].write);
}

}  // namespace tlv::host
