// ServerProcess: tlv_api_server run as a child with its output captured, for the tests of the
// command line and of /shutdown ending the program; see testkit.h.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <regex>
#include <set>

#include "testkit/testkit.h"

#ifndef TLV_API_SERVER_BIN
#error "TLV_API_SERVER_BIN must name the tlv_api_server program"
#endif

// Runs the server program as a child and lets a test watch it from outside. The constructor forks
// with standard output and error on two pipes, then starts one reader thread per pipe and a third
// thread that reaps the child. These threads record what they see in a shared State under one
// mutex and wake its condition variable, on which the waiting methods sleep. The destructor kills
// a child that still runs and joins all three threads.
extern char** environ;

namespace tlv::server::testing {

// mu guards out, err, exited and status; pid is set before the threads start. The readers hold
// plain references into this struct, so it must outlive them.
struct ServerProcess::State {
  pid_t pid = -1;
  std::mutex mu;
  std::condition_variable cv;
  std::string out, err;
  bool exited = false;
  int status = -1;
  std::thread out_reader, err_reader, waiter;
};

namespace {

// Reads until end of file or an error, then closes the descriptor it was given. The lock is taken
// only after read returns, so a silent child never blocks the other users of the mutex.
void read_into(int fd, std::string& sink, std::mutex& mu, std::condition_variable& cv) {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    std::lock_guard lock(mu);
    sink.append(buf, static_cast<std::size_t>(n));
    cv.notify_all();
  }
  close(fd);
}

}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env)
    : state_(std::make_shared<State>()) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // An inherited variable that env also names is dropped here, so the child sees one value and
    // not two. An empty value is then skipped below, which leaves the variable unset.
    if (!env.count(name)) env_text.push_back(entry);
  }
  for (const auto& [name, value] : env) {
    if (!value.empty()) env_text.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  // The pointers refer to the strings' own buffers, so env_text must not change from here until
  // execve; the same holds for argv_text.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{TLV_API_SERVER_BIN};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the new program; the copies dup2 makes on 1
  // and 2 do not inherit the flag.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stream buffers copied from
    // the test process, and 127 is what wait_exit then reports.
    _exit(127);
  }
  // The parent must drop its write ends, or the readers would never see end of file and joining
  // them would hang.
  close(out_pipe[1]);
  close(err_pipe[1]);
  auto s = state_;
  s->pid = pid;
  s->out_reader =
      std::thread(read_into, out_pipe[0], std::ref(s->out), std::ref(s->mu), std::ref(s->cv));
  s->err_reader =
      std::thread(read_into, err_pipe[0], std::ref(s->err), std::ref(s->mu), std::ref(s->cv));
  s->waiter = std::thread([s] {
    int status = 0;
    waitpid(s->pid, &status, 0);
    std::lock_guard lock(s->mu);
    s->exited = true;
    // A normal exit keeps its code; death by a signal is reported as 128 plus its number, so
    // SIGKILL (9) gives 137.
    s->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    s->cv.notify_all();
  });
}

ServerProcess::~ServerProcess() {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->exited) kill(state_->pid, SIGKILL);
  }
  state_->waiter.join();
  state_->out_reader.join();
  state_->err_reader.join();
}

std::string ServerProcess::wait_for_output(const std::string& text,
                                           std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mu);
  std::string line;
  // The child's exit also ends the wait, leaving line empty if the text never came. With "a\nport
  // 80\n" and the text "port", begin is 1 and end is 9, so the 7 characters from index 2, "port
  // 80", are returned.
  state_->cv.wait_for(lock, timeout, [&] {
    const auto at = state_->out.find(text);
    if (at == std::string::npos) return state_->exited;
    const auto begin = state_->out.rfind('\n', at);
    const auto end = state_->out.find('\n', at);
    line = state_->out.substr(begin == std::string::npos ? 0 : begin + 1,
                              end == std::string::npos
                                  ? std::string::npos
                                  : end - (begin == std::string::npos ? 0 : begin + 1));
    return true;
  });
  return line;
}

void ServerProcess::send_signal(int signal) {
  std::lock_guard lock(state_->mu);
  if (!state_->exited) kill(state_->pid, signal);
}

int ServerProcess::wait_exit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mu);
  if (!state_->cv.wait_for(lock, timeout, [&] { return state_->exited; })) return -1;
  // The readers need this mutex to append their last bytes, so joining them while holding it would
  // deadlock.
  lock.unlock();
  // Let the readers drain what the child wrote last.
  state_->out_reader.join();
  state_->err_reader.join();
  state_->out_reader = std::thread([] {});
  state_->err_reader = std::thread([] {});
  return state_->status;
}

std::string ServerProcess::out() const {
  std::lock_guard lock(state_->mu);
  return state_->out;
}

std::string ServerProcess::err() const {
  std::lock_guard lock(state_->mu);
  return state_->err;
}

int port_from_listen_line(const std::string& line) {
  static const std::regex kListen(R"(http://[^:/]+:([0-9]+)/tolvane)");
  std::smatch m;
  return std::regex_search(line, m, kListen) ? std::stoi(m[1]) : 0;
}

}  // namespace tlv::server::testing
