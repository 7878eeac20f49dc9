// Starting the server child (with /bin/sh standing in for it), its output relay, and its
// forced end.
#include "server_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "fatal_error.h"

namespace tlv::host {
namespace {

// Puts a pipe in place of one of the process's standard streams until destroyed, so that
// what the relay thread writes there can be read back.
class StreamTap {
 public:
  explicit StreamTap(int fd) : fd_(fd), saved_(dup(fd)) {
    int p[2];
    EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
    read_ = p[0];
    dup2(p[1], fd_);
    close(p[1]);
  }
  ~StreamTap() {
    dup2(saved_, fd_);
    close(saved_);
    close(read_);
  }
  //! Reads until `needle` has arrived, for at most five seconds; gives what was read.
  std::string read_until(const std::string& needle) {
    std::string got;
    char buf[4096];
    pollfd pfd{read_, POLLIN, 0};
    for (int i = 0; i < 50 && got.find(needle) == std::string::npos; ++i) {
      if (poll(&pfd, 1, 100) <= 0) continue;
      ssize_t n = read(read_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int fd_, saved_, read_ = -1;
};

TEST(StartApiServer, PassesEachArgumentWholeAndRelaysBothStreams) {
  StreamTap out(STDOUT_FILENO);
  StreamTap err(STDERR_FILENO);
  ServerChild child = start_api_server(
      "/bin/sh", {"-c", "printf '<%s>' \"$@\"; echo; echo to-stderr >&2; exec sleep 30", "sh",
                  "--sd_webui_dir", "/my sd/ディフュージョン", ""});
  EXPECT_EQ(out.read_until("\n"), "<--sd_webui_dir></my sd/ディフュージョン><>\n");
  EXPECT_EQ(err.read_until("\n"), "to-stderr\n");
  child.terminate();
}

TEST(StartApiServer, MissingOrNonExecutableProgramIsFatal) {
  for (const char* path : {"/nonexistent/tlv_api_server", "/etc/hostname"}) {
    try {
      start_api_server(path, {});
      ADD_FAILURE() << path << " started";
    } catch (const FatalError& e) {
      EXPECT_EQ(e.text(), kSpawnFailedText);
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

TEST(ServerChild, TerminateKillsARunningServer) {
  ServerChild child = start_api_server("/bin/sleep", {"60"});
  pid_t pid = child.pid();
  ASSERT_EQ(kill(pid, 0), 0);
  auto start = std::chrono::steady_clock::now();
  child.terminate();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_NE(kill(pid, 0), 0);  // reaped: the pid no longer names it
  child.terminate();           // a second call does nothing
}

TEST(ServerChild, WaitForExitSeesAServerEndOnItsOwnAndNotOneThatRuns) {
  ServerChild quits = start_api_server("/bin/sh", {"-c", "exit 3"});
  pid_t pid = quits.pid();
  EXPECT_TRUE(quits.wait_for_exit(std::chrono::seconds(30)));
  EXPECT_NE(kill(pid, 0), 0);  // reaped

  ServerChild runs = start_api_server("/bin/sleep", {"60"});
  EXPECT_EQ(runs.exit_status(), std::nullopt);
  EXPECT_FALSE(runs.wait_for_exit(std::chrono::milliseconds(50)));
  EXPECT_EQ(kill(runs.pid(), 0), 0);
  runs.terminate();
}

TEST(ServerChild, ExitStatusIsReadWithoutReaping) {
  std::string last_line;
  std::promise<void> ended;
  ServerChild child =
      start_api_server("/bin/sh", {"-c", "echo why >&2; exit 4"}, [&](std::string line) {
        last_line = std::move(line);
        ended.set_value();
      });
  ended.get_future().wait();  // the output ends when the process does
  std::optional<int> status;
  while (!(status = child.exit_status())) std::this_thread::yield();
  EXPECT_EQ(*status, 4);
  EXPECT_EQ(last_line, "why");
  EXPECT_EQ(child.exit_status(), 4);  // still there to be read
}

TEST(ServerExecutablePath, IsBesideTheRunningProgram) {
  auto path = server_executable_path();
  EXPECT_EQ(path.filename(), "tlv_api_server");
  EXPECT_TRUE(std::filesystem::exists(path.parent_path() / "host_unit_tests"));
}

}  // namespace
}  // namespace tlv::host
